// The Devices tab's lines: how long ago a device was seen, how far behind it is, its platform's
// label, and the code and PIN as the pairing screen groups them.
import type { DeviceEntry } from "../../store/devices";

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
/** Past this a device that is not online counts as inactive. */
export const INACTIVE_AFTER_MS = 30 * DAY;

/** "now", "5m", "2h", "1h 30m" (under two hours only), "3d". */
export function ageText(ms: number): string {
  const elapsed = Math.max(0, ms);
  if (elapsed < MINUTE) return "now";
  const minutes = Math.floor(elapsed / MINUTE);
  if (elapsed < HOUR) return `${minutes}m`;
  if (elapsed < DAY) {
    const hours = Math.floor(elapsed / HOUR);
    const rest = minutes % 60;
    return elapsed < 2 * HOUR && rest !== 0 ? `${hours}h ${rest}m` : `${hours}h`;
  }
  return `${Math.floor(elapsed / DAY)}d`;
}

export function seenText(device: Pick<DeviceEntry, "online" | "lastSeenAt">, now: number): string {
  if (device.online) return "online now";
  const seen = Date.parse(device.lastSeenAt);
  const age = Number.isNaN(seen) ? "now" : ageText(now - seen);
  return age === "now" ? "seen just now" : `seen ${age} ago`;
}

export function backlogText(backlog: number | undefined): string {
  if (backlog === undefined) return "Waiting for first sync";
  if (backlog === 0) return "Up to date";
  return `${backlog} ${backlog === 1 ? "clip" : "clips"} behind`;
}

export function isInactive(device: Pick<DeviceEntry, "online" | "lastSeenAt">, now: number) {
  if (device.online) return false;
  const seen = Date.parse(device.lastSeenAt);
  return !Number.isNaN(seen) && now - seen > INACTIVE_AFTER_MS;
}

const PLATFORM_LABELS: Record<string, string> = {
  macos: "macOS",
  windows: "Windows",
  linux: "Linux",
  ios: "iOS",
};

export function platformLabel(platform: string): string {
  return PLATFORM_LABELS[platform] ?? "Android";
}

export function isPhone(platform: string): boolean {
  return platform === "ios" || platform === "android";
}

/** The code in groups of four characters. */
export function groupedCode(code: string): string {
  return (code.match(/.{1,4}/g) ?? []).join(" ");
}

/** The PIN as three digits, a space and three digits. */
export function groupedPin(pin: string): string {
  return pin.length === 6 ? `${pin.slice(0, 3)} ${pin.slice(3)}` : pin;
}
