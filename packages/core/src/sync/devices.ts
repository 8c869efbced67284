// The devices of the sync group as this installation keeps them: presence folded into the stored
// records, renaming, the group summary, the name this device gives itself and how names show.
import type { Device } from "../records/device";

export const PLATFORM_IDS = ["macos", "windows", "linux", "ios", "android"] as const;

const PLATFORM_NAMES: Record<string, string> = {
  macos: "Mac",
  windows: "Windows PC",
  linux: "Linux PC",
  ios: "iPhone",
  android: "Android",
};

/** The name a device has before anyone names it: "Tarno " and the platform id. */
export function defaultDeviceName(platform: string): string {
  return `Tarno ${platform}`;
}

/** A platform's name for people ("Linux PC"); the id itself when it is not one of the five. */
export function platformDisplayName(platform: string): string {
  return PLATFORM_NAMES[platform] ?? platform;
}

/** A default name ("Tarno linux") shows as its platform's name; any other name as it is. */
export function deviceDisplayName(name: string): string {
  const match = /^Tarno (\S+)$/.exec(name);
  if (match && PLATFORM_NAMES[match[1]!]) return PLATFORM_NAMES[match[1]!]!;
  return name;
}

/** The own name: a chosen name, else the computer's, else the platform's. */
export function ownDeviceName(
  current: Pick<Device, "name"> | undefined,
  platform: string,
  computerName: string | null | undefined,
): string {
  const chosen = current?.name.trim() ?? "";
  if (chosen && chosen !== defaultDeviceName(platform)) return chosen;
  const computer = computerName?.trim() ?? "";
  if (computer) return computer;
  return platformDisplayName(platform);
}

/** The current record given the computer's name at start, or null when it keeps its own. */
export function namedAtStart(
  current: Device | undefined,
  platform: string,
  computerName: string | null | undefined,
): Device | null {
  const computer = computerName?.trim() ?? "";
  if (!current || !computer || current.name !== defaultDeviceName(platform)) return null;
  return { ...current, name: computer };
}

/** Current device first, then the most recently seen (text order of the ISO times). */
export function orderDevices<D extends Device>(devices: readonly D[]): D[] {
  return [...devices].sort((a, b) => {
    if (a.isCurrent !== b.isCurrent) return a.isCurrent ? -1 : 1;
    return a.lastSeenAt < b.lastSeenAt ? 1 : a.lastSeenAt > b.lastSeenAt ? -1 : 0;
  });
}

/** Paired, not this device, not revoked: the devices that share the group key. */
export function groupPeers<D extends Device>(devices: readonly D[]): D[] {
  return devices.filter((d) => d.paired && !d.isCurrent && d.trustState !== "revoked");
}

/** What pairing tells the other side of the group. */
export interface GroupSummary {
  id: string;
  peerIds: string[];
}

export function groupSummary(groupKeyId: string, devices: readonly Device[]): GroupSummary {
  return {
    id: groupKeyId,
    peerIds: groupPeers(devices)
      .map((d) => d.id)
      .sort(),
  };
}

/** The stored record with its new name, or null when the rename does nothing. */
export function renamed(device: Device | undefined, name: string): Device | null {
  const trimmed = name.trim();
  if (!device || device.isCurrent || !trimmed) return null;
  return { ...device, name: trimmed };
}

/** One member of the relay's presence list. */
export interface PresenceEntry {
  deviceId: string;
  name: string;
  platform: string;
  online: boolean;
}

/** The records presence changes, in two rounds, each announced when it wrote anything. */
export interface PresencePlan {
  /** Devices seen or lost in the report. */
  seen: Device[];
  /** Devices still marked online that the report does not name at all. */
  gone: Device[];
}

export function presencePlan(
  stored: readonly Device[],
  roster: readonly PresenceEntry[],
  lanPeers: ReadonlySet<string> | readonly string[],
  ownId: string,
  nowIso: string,
): PresencePlan {
  const lan = new Set(lanPeers);
  const byId = new Map(stored.map((d) => [d.id, d]));
  const entries: PresenceEntry[] = roster.map((e) =>
    lan.has(e.deviceId) ? { ...e, online: true } : e,
  );
  const named = new Set(entries.map((e) => e.deviceId));
  for (const id of lan) {
    const device = byId.get(id);
    if (!device || named.has(id)) continue;
    entries.push({ deviceId: id, name: device.name, platform: device.platform, online: true });
    named.add(id);
  }
  const online = new Set(
    entries.filter((e) => e.online && e.deviceId !== ownId).map((e) => e.deviceId),
  );
  const seen: Device[] = [];
  const written = new Set<string>();
  for (const entry of entries) {
    const device = byId.get(entry.deviceId);
    if (!device || device.isCurrent || device.id === ownId || written.has(device.id)) continue;
    if (!entry.online && !device.online) continue;
    written.add(device.id);
    seen.push({
      ...device,
      online: entry.online,
      trustState:
        entry.online && device.trustState === "recovery-required" ? "trusted" : device.trustState,
      lastSeenAt: entry.online ? nowIso : device.lastSeenAt,
    });
  }
  const gone = stored
    .filter((d) => !d.isCurrent && d.online && !online.has(d.id) && !named.has(d.id))
    .map((d) => ({ ...d, online: false }));
  return { seen, gone };
}

/** Every other device that is marked online, marked offline. */
export function offlineRecords(stored: readonly Device[]): Device[] {
  return stored.filter((d) => !d.isCurrent && d.online).map((d) => ({ ...d, online: false }));
}
