// The paired devices as this window holds them: the list the views read (current device first,
// then the most recently seen, the others with how far behind our writes they are), renaming,
// presence reports from device sync, and "tarno://devices" between the windows.
import type { Device } from "@tarno/core/records";
import {
  namedAtStart,
  offlineRecords,
  orderDevices,
  ownDeviceName,
  presencePlan,
  renamed,
  type PresenceEntry,
} from "@tarno/core/sync";
import { logWarn } from "../errors/log";
import type { ClipRepoEngine, Listener } from "./repoEngine";

export const DEVICES_EVENT = "tarno://devices";

/** A paired device with, for the others, how many of our versions it has not acknowledged. */
export type DeviceEntry = Device & { syncBacklog?: number };

export interface DeviceBookHost {
  engine(): ClipRepoEngine;
  now(): Date;
  surface: string;
  emit(event: string, payload: unknown): Promise<void>;
  /** The computer's name, trimmed; null when it has none. */
  computerName(): Promise<string | null>;
}

export class DeviceBook {
  private list: readonly DeviceEntry[] = [];
  private readonly listeners = new Set<Listener>();
  private computer: string | null = null;
  /** Presence writes one after another, so two reports never read the same old records. */
  private writes: Promise<void> = Promise.resolve();

  constructor(private readonly host: DeviceBookHost) {}

  get devices(): readonly DeviceEntry[] {
    return this.list;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  async refresh(): Promise<void> {
    const storage = this.host.engine().storage;
    const [stored, backlog] = await Promise.all([
      storage.listDevices(),
      storage.syncPeerBacklog().catch(() => ({}) as Record<string, number>),
    ]);
    this.list = orderDevices(
      stored
        .filter((d) => d.paired)
        .map((d): DeviceEntry => {
          const count = (backlog as Record<string, number>)[d.id];
          return d.isCurrent || count === undefined ? d : { ...d, syncBacklog: count };
        }),
    );
    for (const listener of [...this.listeners]) listener();
  }

  /** Refreshes this window's list and tells the others to refresh theirs. */
  private async announce(): Promise<void> {
    await this.refresh();
    await this.host.emit(DEVICES_EVENT, { origin: this.host.surface }).catch(() => undefined);
  }

  /** Another window's announcement: its own are ignored. */
  received(payload: unknown): void {
    const origin = (payload as { origin?: unknown } | null)?.origin;
    if (origin === this.host.surface) return;
    void this.refresh().catch((error: unknown) => logWarn("devices.refresh.failed", {}, error));
  }

  async rename(id: string, name: string): Promise<void> {
    const next = renamed(
      this.list.find((d) => d.id === id),
      name,
    );
    if (!next) return;
    const { syncBacklog: _backlog, ...record } = next as DeviceEntry;
    await this.host.engine().storage.upsertDevice(record);
    await this.announce();
  }

  applyPresence(roster: readonly PresenceEntry[], lanPeers: Iterable<string>): Promise<void> {
    const peers = [...lanPeers];
    return this.serial(async () => {
      const engine = this.host.engine();
      const stored = await engine.storage.listDevices();
      const plan = presencePlan(
        stored,
        roster,
        peers,
        engine.clock.deviceId,
        this.host.now().toISOString(),
      );
      if (plan.seen.length > 0) {
        for (const device of plan.seen) await engine.storage.upsertDevice(device);
        await this.announce();
      }
      if (plan.gone.length > 0) {
        for (const device of plan.gone) await engine.storage.upsertDevice(device);
        await this.announce();
      }
    });
  }

  clearPresence(): Promise<void> {
    return this.serial(async () => {
      const storage = this.host.engine().storage;
      const offline = offlineRecords(await storage.listDevices());
      for (const device of offline) await storage.upsertDevice(device);
      if (offline.length > 0) await this.announce();
    });
  }

  ownName(): string {
    const engine = this.host.engine();
    const current = this.list.find((d) => d.isCurrent);
    return ownDeviceName(current, engine.platform, this.computer);
  }

  /** At start: learns the computer's name and gives it to a current record still named by default. */
  async nameAtStart(): Promise<void> {
    this.computer = await this.host.computerName().catch(() => null);
    const engine = this.host.engine();
    const stored = await engine.storage.listDevices();
    const next = namedAtStart(
      stored.find((d) => d.isCurrent),
      engine.platform,
      this.computer,
    );
    if (!next) return;
    await engine.storage.upsertDevice(next);
    await this.announce();
  }

  private serial(work: () => Promise<void>): Promise<void> {
    const run = this.writes.then(work, work);
    this.writes = run.catch(() => undefined);
    return run;
  }
}
