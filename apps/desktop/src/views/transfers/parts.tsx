// Small pieces the transfer views share: the kind icon with its badge, the device ring, and the
// subtitle's relative time.
import { relativeTime } from "@tarno/core/card";
import { Icon, type IconName } from "../../components/Icon";
import type { TransferRecord } from "../../transfers/manager";
import type { TransferDevice } from "../../transfers/keys";
import { KIND_COLORS, type FileKind } from "./texts";

const KIND_ICONS: Record<FileKind, IconName> = {
  image: "image",
  video: "play",
  audio: "bell",
  archive: "archive",
  document: "file",
  other: "file",
};

export type KindBadge = "failed" | "in" | "out";

export function KindIcon({
  kind,
  size = 38,
  badge,
}: {
  kind: FileKind;
  size?: number;
  badge?: KindBadge;
}) {
  const color = KIND_COLORS[kind];
  return (
    <span
      className="transfer-kind"
      data-kind={kind}
      style={{
        width: size,
        height: size,
        color,
        background: `color-mix(in srgb, ${color} 12%, transparent)`,
      }}
    >
      <Icon name={KIND_ICONS[kind]} size={Math.round(size * 0.5)} aria-hidden />
      {badge && (
        <span className="transfer-kind-badge" data-badge={badge} aria-hidden>
          {badge === "failed" ? "!" : badge === "in" ? "↓" : "↑"}
        </span>
      )}
    </span>
  );
}

/** The ring around a device: a share of the circle, or a short arc that spins while pending. */
export function DeviceRing({ progress, pending }: { progress: number | null; pending: boolean }) {
  if (progress === null && !pending) return null;
  const radius = 31;
  const circumference = 2 * Math.PI * radius;
  const share = pending ? 0.22 : Math.min(1, Math.max(0, progress ?? 0));
  return (
    <svg
      className={`transfer-tile-ring${pending ? " is-pending" : ""}`}
      width={68}
      height={68}
      viewBox="0 0 68 68"
      aria-hidden
    >
      <circle cx={34} cy={34} r={radius} fill="none" stroke="var(--border)" strokeWidth={3} />
      <circle
        cx={34}
        cy={34}
        r={radius}
        fill="none"
        stroke="var(--brand)"
        strokeWidth={3}
        strokeLinecap="round"
        strokeDasharray={`${share * circumference} ${circumference}`}
        transform="rotate(-90 34 34)"
      />
    </svg>
  );
}

export function DeviceIcon({ platform }: { platform: string }) {
  return (
    <Icon name={platform === "ios" || platform === "android" ? "phone" : "monitor"} size={26} />
  );
}

/** "just now", or the shared relative time followed by " ago". */
export function sinceText(at: number | undefined, now: number): string {
  const text = relativeTime(new Date(at ?? now).toISOString(), new Date(now));
  return text === "now" ? "just now" : `${text} ago`;
}

export function deviceName(
  devices: readonly TransferDevice[],
  peerId: string,
  fallback: string,
): string {
  return devices.find((d) => d.id === peerId)?.name || fallback;
}

export function devicePlatform(
  devices: readonly TransferDevice[],
  peerId: string,
): string | undefined {
  return devices.find((d) => d.id === peerId)?.platform;
}

export function isActive(record: TransferRecord): boolean {
  return (
    record.state === "connecting" || record.state === "waiting" || record.state === "transferring"
  );
}
