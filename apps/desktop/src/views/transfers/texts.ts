// The words and numbers of the transfer views: file kinds and their colours, sizes, rates, time
// left, and the sentences for each state and error.
import type { TransferRecord } from "../../transfers/manager";

export type FileKind = "image" | "video" | "audio" | "archive" | "document" | "other";

const EXTENSIONS: Record<Exclude<FileKind, "other">, readonly string[]> = {
  image: "jpg jpeg png gif heic heif webp avif tif tiff bmp svg raw dng cr2 nef arw psd".split(" "),
  video: "mov mp4 m4v avi mkv webm hevc 3gp mts".split(" "),
  audio: "mp3 m4a wav aac flac ogg opus aif aiff caf wma".split(" "),
  archive: "zip rar 7z tar gz tgz bz2 xz dmg pkg iso apk ipa".split(" "),
  document:
    "pdf doc docx txt rtf md pages key numbers xls xlsx csv ppt pptx odt ods odp epub json".split(
      " ",
    ),
};

export const KIND_COLORS: Record<FileKind, string> = {
  image: "#db2777",
  video: "#7c3aed",
  audio: "#d97706",
  archive: "#0d9488",
  document: "var(--brand)",
  other: "var(--text-mid)",
};

export function fileKind(file: { name: string; type?: string }): FileKind {
  const type = file.type ?? "";
  if (type.startsWith("image/")) return "image";
  if (type.startsWith("video/")) return "video";
  if (type.startsWith("audio/")) return "audio";
  const dot = file.name.lastIndexOf(".");
  const extension = dot >= 0 ? file.name.slice(dot + 1).toLowerCase() : "";
  for (const [kind, list] of Object.entries(EXTENSIONS))
    if (list.includes(extension)) return kind as FileKind;
  return "other";
}

export function transferKind(files: readonly { name: string; type?: string }[]): FileKind {
  const kinds = new Set(files.map(fileKind));
  return kinds.size === 1 ? [...kinds][0]! : "other";
}

const UNITS = ["KB", "MB", "GB", "TB"];

export function formatTransferBytes(bytes: number): string {
  if (bytes < 1000) {
    const count = Math.round(bytes);
    return `${count} ${count === 1 ? "byte" : "bytes"}`;
  }
  let value = bytes;
  let unit = -1;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  // Rounding can reach the next unit's threshold: 999.96 KB is written 1 MB.
  if (value >= 99.95 && Math.round(value) >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const shown = value >= 100 ? String(Math.round(value)) : value.toFixed(1).replace(/\.0$/, "");
  return `${shown} ${UNITS[unit]}`;
}

export function formatTransferRate(bytesPerSecond: number): string {
  return `${formatTransferBytes(bytesPerSecond)}/s`;
}

export function formatTransferEta(seconds: number): string {
  if (seconds < 1) return "almost done";
  if (seconds < 60) return `${Math.ceil(seconds)} s left`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min left`;
  const hours = (seconds / 3600).toFixed(1).replace(/\.0$/, "");
  return `about ${hours} h left`;
}

const FIREWALL_HINTS: Record<string, string> = {
  windows:
    " On the PC, allow Tarno in Windows Security › Firewall & network protection › Allow an app through firewall.",
  macos: " On the Mac, check System Settings › Network › Firewall.",
  linux: " Check that its firewall allows Tarno.",
  ios: " On the iPhone, turn on Tarno in Settings › Privacy & Security › Local Network.",
  android: " Make sure Tarno is open on it.",
};

export function describeTransferError(
  error: string | undefined,
  peer: string,
  platform: string | undefined,
): string {
  switch (error) {
    case "unreachable":
      return `Couldn’t find ${peer} on this network. Make sure Tarno is open on it and both devices are on the same Wi-Fi.`;
    case "blocked":
      return `Couldn’t connect to ${peer}. It’s on this network, but something on it is blocking Tarno.${FIREWALL_HINTS[platform ?? ""] ?? ""}`;
    case "no_key":
      return `${peer} isn’t set up to receive files from this device yet. Open Tarno on both devices and try again.`;
    case "refused":
      return `${peer} didn’t accept the connection. Make sure Tarno is open on it, and that it’s still paired with this device.`;
    case "timeout":
      return "The connection stalled";
    case "connection_lost":
      return "The connection was lost";
    case "disk":
      return "Couldn’t save the file";
    case "read":
      return "Couldn’t read the file";
    case "invalid":
      return "The transfer was corrupted";
    default:
      return "The transfer failed";
  }
}

export function describeTransferState(
  record: Pick<TransferRecord, "state" | "direction" | "error">,
  peer: string,
  platform?: string,
): string {
  const incoming = record.direction === "in";
  switch (record.state) {
    case "connecting":
      return `Connecting to ${peer}…`;
    case "waiting":
      return incoming ? `${peer} wants to send you this` : `Waiting for ${peer} to accept…`;
    case "transferring":
      return incoming ? `Receiving from ${peer}` : `Sending to ${peer}`;
    case "completed":
      return incoming ? `Received from ${peer}` : `Sent to ${peer}`;
    case "declined":
      if (record.error === "expired")
        return incoming ? "Not answered in time" : `${peer} didn’t answer`;
      if (record.error === "busy") return `${peer} is busy with other transfers`;
      return incoming ? "Declined" : `${peer} declined`;
    case "cancelled":
      return "Cancelled";
    case "failed":
      return describeTransferError(record.error, peer, platform);
  }
}

/** The last component of a folder path, whichever separator it uses. */
export function folderName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  return (
    trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1) || trimmed
  );
}
