// Sync in the one window that runs it: the adapter manager that turns the transports' reports
// into one status, and the sync manager that (re)starts the engine one restart after another,
// shares the status with the other windows and wakes the transports when the window comes back.
import type { RelayPresenceDevice } from "../relay/client";
import { messageOf } from "../shared/errorMessage";
import type {
  AdapterId,
  AdapterStatus,
  EngineInspection,
  HistoryStatistics,
  SyncAdapter,
} from "./engine";
import type { NodePeer } from "./node";
import type { ChangeSummary } from "./records";
import type { CollapseNotice, ContentReplacedNotice } from "./replica";

export type SyncStatus =
  "offline" | "device-unpaired" | "error" | "no-peers" | "syncing" | "synced" | "paused";

export const SYNC_STATUS_EVENT = "tarno://sync-status";
export const SYNC_STATUS_REQUEST_EVENT = "tarno://sync-status-request";
export const WAKE_DEBOUNCE_MS = 1_000;
export const LAN_DISCOVERY_COOLDOWN_MS = 30_000;
export const DELIVERED_REFRESH_MS = 500;

export interface AdapterSnapshot {
  running: AdapterId[];
  failed: Partial<Record<AdapterId, string>>;
  statuses: Partial<Record<AdapterId, AdapterStatus>>;
  peers: Partial<Record<AdapterId, number>>;
}

/** One transport as the derivation sees it. */
export interface AdapterReport {
  status?: AdapterStatus;
  reportsPresence: boolean;
  peers: number;
}

/** The overall status of the running adapters' reports. */
export function deriveSyncStatus(running: readonly AdapterReport[]): SyncStatus {
  if (running.length === 0) return "offline";
  const reports = running.map((r) => ({ ...r, status: r.status ?? "synced" }));
  if (reports.some((r) => r.status === "device-unpaired")) return "device-unpaired";
  const considered = reports.filter((r) => r.status === "synced" || r.status === "syncing");
  if (considered.length === 0) {
    return reports.some((r) => r.status === "error") ? "error" : "offline";
  }
  if (considered.every((r) => r.reportsPresence && r.peers === 0)) return "no-peers";
  const connectedSynced = considered.some(
    (r) => r.status === "synced" && r.reportsPresence && r.peers > 0,
  );
  const syncing = considered.some(
    (r) => r.status === "syncing" && (!r.reportsPresence || r.peers > 0 || !connectedSynced),
  );
  return syncing ? "syncing" : "synced";
}

export class AdapterManager {
  private readonly adapters = new Map<AdapterId, SyncAdapter>();
  private enabled = new Set<AdapterId>();
  private readonly running = new Set<AdapterId>();
  private readonly failed = new Map<AdapterId, string>();
  private readonly statuses = new Map<AdapterId, AdapterStatus>();
  private readonly peers = new Map<AdapterId, number>();
  private status: SyncStatus = "offline";
  private listener: ((status: SyncStatus) => void) | null = null;

  register(adapter: SyncAdapter): void {
    this.adapters.set(adapter.id, adapter);
  }

  setEnabled(ids: readonly AdapterId[]): void {
    this.enabled = new Set(ids);
  }

  onStatus(listener: (status: SyncStatus) => void): void {
    this.listener = listener;
  }

  reportStatus(id: AdapterId, status: AdapterStatus): void {
    this.statuses.set(id, status);
    this.derive();
  }

  reportPeers(id: AdapterId, count: number): void {
    this.peers.set(id, Math.max(0, count));
    this.derive();
  }

  getStatus(): SyncStatus {
    return this.status;
  }

  getSnapshot(): AdapterSnapshot {
    return {
      running: [...this.running],
      failed: Object.fromEntries(this.failed),
      statuses: Object.fromEntries(this.statuses),
      peers: Object.fromEntries(this.peers),
    };
  }

  async start(): Promise<void> {
    const starting = [...this.enabled].flatMap((id) => {
      const adapter = this.adapters.get(id);
      return adapter ? [adapter] : [];
    });
    await Promise.all(
      starting.map(async (adapter) => {
        try {
          await adapter.start();
          this.running.add(adapter.id);
          this.failed.delete(adapter.id);
        } catch (error) {
          this.running.delete(adapter.id);
          this.failed.set(adapter.id, messageOf(error));
        }
      }),
    );
    this.derive();
  }

  async stop(): Promise<void> {
    const stopping = [...this.adapters.values()].filter(
      (a) => this.running.has(a.id) || this.enabled.has(a.id),
    );
    await Promise.all(stopping.map((a) => a.stop().catch(() => undefined)));
    this.running.clear();
    this.peers.clear();
    this.statuses.clear();
    this.set("offline");
  }

  async push(): Promise<void> {
    await Promise.all(this.runningAdapters().map((a) => a.push().catch(() => undefined)));
  }

  async wake(options: { networkChanged?: boolean } = {}): Promise<void> {
    await Promise.all(
      this.runningAdapters().map((a) =>
        (a.wake ? a.wake(options) : a.push()).catch(() => undefined),
      ),
    );
  }

  private runningAdapters(): SyncAdapter[] {
    return [...this.running].flatMap((id) => {
      const adapter = this.adapters.get(id);
      return adapter ? [adapter] : [];
    });
  }

  private derive(): void {
    const reports = [...this.running].map((id) => ({
      status: this.statuses.get(id),
      reportsPresence: this.adapters.get(id)?.reportsPresence ?? false,
      peers: this.peers.get(id) ?? 0,
    }));
    this.set(deriveSyncStatus(reports));
  }

  private set(status: SyncStatus): void {
    if (status === this.status) return;
    this.status = status;
    this.listener?.(status);
  }
}

/** What the manager needs of one running engine. */
export interface ManagedEngine {
  readonly relayAdapter: SyncAdapter;
  readonly p2pAdapter: SyncAdapter;
  localChanged(): Promise<void>;
  stop(): void;
  /** Resolves once the local-network service has let go of the adapter. */
  suspendLan(): Promise<void> | void;
  resumeLan(): void;
  requestBlob(blobId: string): Promise<boolean>;
  prefetchImages(): void;
  inspect(): Promise<EngineInspection>;
  historyStatistics?(): Promise<HistoryStatistics | undefined>;
}

/** The hooks a restart hands the engine it creates. */
export interface EngineHooks {
  manager: AdapterManager;
  deviceId: string;
  deviceName: string;
  lanDiscoveryRestartCooldownMs: number;
  onContentReplaced(notice: ContentReplacedNotice): Promise<void>;
  onTwinCollapsed(notice: CollapseNotice): Promise<boolean>;
  onChanged(changed: ChangeSummary[], peerId: string | null): void;
  onRelayPresence(devices: RelayPresenceDevice[]): void;
  onPeers(peers: NodePeer[]): void;
  onLegacyDevices(count: number): void;
  onBlobArrived(blobId: string): void;
  downloadFullImages(): boolean;
  onDelivered(): void;
  onDebug(event: string, fields?: Record<string, unknown>): void;
}

export interface SyncSettings {
  localOnlyMode?: boolean;
  p2pSyncEnabled?: boolean;
  relaySyncEnabled?: boolean;
  downloadFullImages?: boolean;
}

/** The window and library a sync manager works for. */
export interface SyncManagerHost {
  /** Inside the desktop application: the transports run and the events travel. */
  desktop: boolean;
  /** The window's label, the origin of its status events. */
  window: string;
  platform: string;
  settings(): SyncSettings;
  syncPreferences(): Promise<{ p2pSyncEnabled: boolean; relaySyncEnabled: boolean }>;
  /** The first 12 characters of the identity's public key. */
  deviceId(): string;
  groupKeyId(): string | undefined;
  relayEndpoint(): { url: string; isDefault: boolean };
  /** Ensures the sync origin of this device and clears the outbox. */
  prepareStorage(deviceId: string): Promise<void>;
  createEngine(hooks: EngineHooks): ManagedEngine;
  clearPresence(): Promise<void>;
  applyPresence(
    roster: readonly RelayPresenceDevice[],
    lanPeers: ReadonlySet<string>,
  ): Promise<void>;
  onRemoteChanges(changed: ChangeSummary[], peerId: string | null): void;
  onBlobArrived(blobId: string): void;
  onConcurrentEdit(notice: ContentReplacedNotice): Promise<void>;
  keepSurvivor(notice: CollapseNotice): Promise<boolean>;
  refreshAfterDelivery(): void;
  /** The pages' log. */
  log(event: string, fields?: Record<string, unknown>): void;
  /** The core's diagnostic log. */
  nativeLog(event: string, fields?: Record<string, unknown>): void;
  emit(event: string, payload: unknown): Promise<void>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Installs the focus, visibility and online listeners of the window. */
  onResume(handlers: { focus(): void; online(): void }): void;
  now(): number;
}

/** The engine's events that also go to the core's log. */
export const NATIVE_LOGGED = new Set([
  "relay.ready",
  "relay.error",
  "relay.heartbeat.dead",
  "relay.transport.connect",
  "relay.transport.open",
  "relay.transport.close",
  "relay.transport.connect_failed",
  "relay.transport.connect_error",
  "relay.transport.error",
  "relay.transport.reconnect",
  "sync.peer.connected",
  "sync.peer.disconnected",
  "sync.session.failed",
  "lan.peer.up",
  "lan.peer.down",
  "lan.hello.rejected",
]);

export class SyncManager {
  private owner = false;
  private adapters: AdapterManager | null = null;
  private engine: ManagedEngine | null = null;
  /** Pairing's holds on the local network; while any is held no engine runs its adapter. */
  private lanHolds = 0;
  private queue: Promise<void> = Promise.resolve();
  private status: SyncStatus = "syncing";
  private readonly statusListeners = new Set<(status: SyncStatus) => void>();
  private lastSyncedAt: number | null = null;
  private legacy = 0;
  private readonly legacyListeners = new Set<(count: number) => void>();
  private roster: RelayPresenceDevice[] = [];
  private lanPeers = new Set<string>();
  private deliveredTimer: ReturnType<typeof setTimeout> | null = null;
  private resumeInstalled = false;
  private lastWake = Number.NEGATIVE_INFINITY;

  constructor(private readonly host: SyncManagerHost) {}

  becomeOwner(): void {
    this.owner = true;
  }

  get isOwner(): boolean {
    return this.owner;
  }

  /** Whether an engine runs in this window. */
  get running(): boolean {
    return this.engine !== null;
  }

  restart(trigger: string): Promise<void> {
    if (this.host.desktop && !this.owner) {
      this.host.log("sync.start.skip", {
        reason: "not_sync_owner",
        trigger,
        window: this.host.window,
      });
      return Promise.resolve();
    }
    const run = this.queue.then(() => this.perform(trigger));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async perform(trigger: string): Promise<void> {
    try {
      await this.performSteps(trigger);
    } catch (error) {
      this.host.log("sync.start.failed", { trigger, error: messageOf(error) });
      if (trigger === "launch") this.setStatus("error");
    }
  }

  private async performSteps(trigger: string): Promise<void> {
    await this.stopRunning();
    this.roster = [];
    this.lanPeers = new Set();
    await this.host.clearPresence().catch(() => undefined);
    if (this.host.settings().localOnlyMode === true) {
      this.host.log("sync.start.skip", { reason: "local_only", trigger });
      this.setStatus("paused");
      return;
    }
    const preferences = await this.host.syncPreferences();
    this.host.log("sync.start", {
      trigger,
      p2pSyncEnabled: preferences.p2pSyncEnabled,
      relaySyncEnabled: preferences.relaySyncEnabled,
      groupKeyId: this.host.groupKeyId(),
    });
    const adapters = new AdapterManager();
    adapters.onStatus((status) => {
      if (this.adapters !== adapters) return;
      this.host.log("sync.status", {
        status,
        window: this.host.window,
        snapshot: adapters.getSnapshot(),
      });
      this.setStatus(status);
    });
    const deviceId = this.host.deviceId();
    await this.host.prepareStorage(deviceId);
    const enabled: AdapterId[] = [];
    if (this.host.desktop) {
      if (preferences.p2pSyncEnabled) enabled.push("p2p");
      if (preferences.relaySyncEnabled) {
        enabled.push("relay");
        const endpoint = this.host.relayEndpoint();
        this.host.log("relay.start", { endpoint: endpoint.url, isDefault: endpoint.isDefault });
      }
    }
    const engine = this.host.createEngine(this.hooks(adapters, deviceId));
    if (this.lanHolds > 0) void engine.suspendLan();
    adapters.register(engine.p2pAdapter);
    adapters.register(engine.relayAdapter);
    adapters.setEnabled(enabled);
    this.engine = engine;
    this.adapters = adapters;
    await adapters.start();
    for (const [adapter, error] of Object.entries(adapters.getSnapshot().failed)) {
      this.host.log("sync.adapter.failed", { adapter, error, trigger });
    }
    if (this.adapters === adapters) this.setStatus(adapters.getStatus());
    this.installResume();
  }

  private hooks(adapters: AdapterManager, deviceId: string): EngineHooks {
    const host = this.host;
    const current = () => this.adapters === adapters;
    return {
      manager: adapters,
      deviceId,
      deviceName: `Tarno ${host.platform}`,
      lanDiscoveryRestartCooldownMs: LAN_DISCOVERY_COOLDOWN_MS,
      onContentReplaced: async (notice) => {
        if (notice.concurrent) await host.onConcurrentEdit(notice);
      },
      onTwinCollapsed: (notice) => host.keepSurvivor(notice),
      onChanged: (changed, peerId) => host.onRemoteChanges(changed, peerId),
      onRelayPresence: (devices) => {
        if (!current()) return;
        this.roster = devices;
        void host.applyPresence(this.roster, this.lanPeers).catch(() => undefined);
      },
      onPeers: (peers) => {
        if (!current()) return;
        const lan = new Set(peers.filter((p) => p.route === "lan").map((p) => p.peerId));
        if (sameSet(lan, this.lanPeers)) return;
        this.lanPeers = lan;
        void host.applyPresence(this.roster, this.lanPeers).catch(() => undefined);
      },
      onLegacyDevices: (count) => {
        if (current()) this.setLegacy(count);
      },
      onBlobArrived: (blobId) => host.onBlobArrived(blobId),
      downloadFullImages: () => host.settings().downloadFullImages !== false,
      onDelivered: () => this.scheduleDeliveredRefresh(),
      onDebug: (event, fields) => {
        host.log(event, fields);
        if (NATIVE_LOGGED.has(event)) host.nativeLog(event, fields);
      },
    };
  }

  private scheduleDeliveredRefresh(): void {
    if (this.deliveredTimer !== null) return;
    this.deliveredTimer = setTimeout(() => {
      this.deliveredTimer = null;
      this.host.refreshAfterDelivery();
    }, DELIVERED_REFRESH_MS);
  }

  private installResume(): void {
    if (this.resumeInstalled) return;
    this.resumeInstalled = true;
    this.host.onResume({
      focus: () => {
        if (this.host.now() - this.lastWake < WAKE_DEBOUNCE_MS) return;
        this.wake({});
      },
      online: () => this.wake({ networkChanged: true }),
    });
  }

  private wake(options: { networkChanged?: boolean }): void {
    this.lastWake = this.host.now();
    void this.adapters?.wake(options);
  }

  private async stopRunning(): Promise<void> {
    const adapters = this.adapters;
    const engine = this.engine;
    this.adapters = null;
    this.engine = null;
    await adapters?.stop();
    engine?.stop();
  }

  async stop(): Promise<void> {
    await this.stopRunning();
    this.setLegacy(0);
  }

  push(): void {
    void this.engine?.localChanged().catch(() => undefined);
  }

  requestBlob(blobId: string): Promise<boolean> {
    return this.engine?.requestBlob(blobId) ?? Promise.resolve(false);
  }

  prefetchImages(): void {
    this.engine?.prefetchImages();
  }

  inspect(): Promise<EngineInspection | null> {
    return this.engine?.inspect() ?? Promise.resolve(null);
  }

  /** What a full history exchange would carry; null without a running engine or when it fails. */
  async historyExchange(): Promise<HistoryStatistics | null> {
    try {
      return (await this.engine?.historyStatistics?.()) ?? null;
    } catch {
      return null;
    }
  }

  /**
   * Keeps the local-network adapter off while pairing uses the network; answers its resume once
   * the service has let go of the adapter, so pairing's claim of it is never undone by the stop.
   */
  async suspendLan(): Promise<() => void> {
    // Held by the manager, not one engine: an engine made while pairing holds the network (the
    // first start, or a restart) must not take it back.
    this.lanHolds += 1;
    const stopped = this.engine?.suspendLan();
    let resumed = false;
    const resume = (): void => {
      if (resumed) return;
      resumed = true;
      this.lanHolds -= 1;
      const engine = this.engine;
      if (this.lanHolds > 0 || !engine) return;
      engine.resumeLan();
      if (this.host.settings().p2pSyncEnabled !== false) {
        void engine.p2pAdapter.start().catch(() => undefined);
      }
    };
    await stopped;
    return resume;
  }

  setStatus(status: SyncStatus): void {
    this.adopt(status);
    if (this.host.desktop) {
      void this.host
        .emit(SYNC_STATUS_EVENT, { status, origin: this.host.window })
        .catch(() => undefined);
    }
  }

  private adopt(status: SyncStatus): void {
    if (status === "synced") this.lastSyncedAt = this.host.now();
    if (status === this.status) return;
    this.status = status;
    for (const listener of [...this.statusListeners]) listener(status);
  }

  getStatus(): SyncStatus {
    return this.status;
  }

  getLastSyncedAt(): number | null {
    return this.lastSyncedAt;
  }

  subscribeStatus(listener: (status: SyncStatus) => void): () => void {
    this.statusListeners.add(listener);
    return () => this.statusListeners.delete(listener);
  }

  getLegacyDevices(): number {
    return this.legacy;
  }

  subscribeLegacyDevices(listener: (count: number) => void): () => void {
    this.legacyListeners.add(listener);
    return () => this.legacyListeners.delete(listener);
  }

  private setLegacy(count: number): void {
    if (count === this.legacy) return;
    this.legacy = count;
    for (const listener of [...this.legacyListeners]) listener(count);
  }

  /** Follows the status of the window that runs sync, and asks it to say it now. */
  subscribeToStatus(): () => void {
    if (!this.host.desktop) return () => undefined;
    const stops = [
      this.host.listen(SYNC_STATUS_EVENT, (payload) => {
        const { status, origin } = (payload ?? {}) as { status?: unknown; origin?: unknown };
        if (origin === this.host.window || typeof status !== "string") return;
        this.adopt(status as SyncStatus);
        this.host.nativeLog("sync.status.followed", { status, origin, window: this.host.window });
      }),
      this.host.listen(SYNC_STATUS_REQUEST_EVENT, () => {
        if (this.owner) this.setStatus(this.status);
      }),
    ];
    void this.host.emit(SYNC_STATUS_REQUEST_EVENT, null).catch(() => undefined);
    return () => stops.forEach((stop) => stop());
  }
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  if (a.size !== b.size) return false;
  for (const item of a) if (!b.has(item)) return false;
  return true;
}
