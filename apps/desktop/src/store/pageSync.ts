// Device sync of this page: its sync manager over the page's clip store, keys, relay and local
// network. Every page follows the status; only the window that owns capture runs the engine.
// The engine's script (sessions, replica, transports, msgpack) loads when the manager first
// prepares the storage, not before the window's first frame.
import { deviceIdOf, relayGroupTag, type GroupKey } from "@tarno/core/crypto";
import { SyncManager } from "@tarno/core/sync";
import type { ClipRecord, ContentReplacedNotice, HistoryStatistics } from "@tarno/core/sync";
import { isDesktopHost } from "../bridge";
import { rekeyBlobReferences } from "../blobs/blobMaintenance";
import { currentSurface } from "../capture/payload";
import { invokeNative } from "../errors/invokeNative";
import { logInfo, logWarn, traceSync } from "../errors/log";
import { pagePlatform } from "../foundations/detect";
import {
  getGroupKey,
  getGroupKeys,
  getIdentity,
  installGroupKey,
  reloadGroupKey,
} from "../keys/keyStore";
import { listenEvent } from "../platform/adapter";
import { lanBridge } from "../runtime/lanBridge";
import { newRelaySocket, relayEndpoints } from "../runtime/relay";
import type { ClipRepo, ClipRepoOptions } from "./clipRepo";
import type { LoserState } from "./dedupe";
import { DEVICES_EVENT } from "./devices";
import { createPagePairing, GROUP_KEY_CHANGED, type PagePairing } from "./pairing";
import type { ClipRepoEngine } from "./repoEngine";

export const GROUP_KEY_CHANGED_EVENT = GROUP_KEY_CHANGED;
const MANAGER_EVENTS = new Set([
  "sync.start",
  "sync.start.skip",
  "sync.start.failed",
  "sync.adapter.failed",
  "sync.status",
  "relay.start",
]);

type SyncCode = typeof import("./syncEngineCode");

let loading: Promise<SyncCode> | null = null;
function syncCode(): Promise<SyncCode> {
  loading ??= import("./syncEngineCode").catch((error: unknown) => {
    // The next start loads it again.
    loading = null;
    throw error;
  });
  return loading;
}

/** Loads the engine's script while the storage opens: sync's start after it need not wait. */
export function preloadSyncEngine(): void {
  void syncCode().catch(() => undefined);
}

function emitThroughCore(event: string, payload: unknown): Promise<void> {
  return invokeNative<null>("__emit", { event, payload }, null, { announce: false }).then(
    () => undefined,
  );
}

function keysOf(engine: ClipRepoEngine) {
  const all = (): GroupKey[] => {
    try {
      return getGroupKeys();
    } catch {
      return engine.groups;
    }
  };
  return {
    current: (): GroupKey | undefined => {
      try {
        return getGroupKey();
      } catch {
        return engine.group;
      }
    },
    lookup: (id: string) => all().find((key) => key.id === id),
    ids: () => all().map((key) => key.id),
  };
}

export interface PageSync {
  manager: SyncManager;
  /** What the clip store is given as its `sync`. */
  storeSync: NonNullable<ClipRepoOptions["sync"]>;
  /** The engine's inspection and the device list, for the inspector. */
  inspectSync(): Promise<{
    inspection: Awaited<ReturnType<SyncManager["inspect"]>>;
    devices: ReturnType<ClipRepo["getDevices"]>;
  }>;
  /** The support log's sync diagnostics. */
  diagnostics(): Promise<SyncDiagnostics>;
  /** Follows "tarno://group-key-changed" from other windows. */
  followGroupKey(): () => void;
  /** Pairing another device, borrowing this manager's local network while it runs. */
  pairing: PagePairing;
}

export interface SyncDiagnostics {
  unsyncedClips: number;
  syncVector: Record<string, number>;
  onlinePeers: number;
  historyExchange: HistoryStatistics | null;
}

export function createPageSync(
  repo: () => ClipRepo,
  engine: () => Promise<ClipRepoEngine>,
): PageSync {
  const desktop = isDesktopHost();
  const surface = currentSurface();
  // Read when a restart prepares the storage: a window that only follows the status never opens it.
  let context: ClipRepoEngine | null = null;
  const ctx = () => {
    if (!context) throw new Error("Tarno's storage is not ready yet.");
    return context;
  };
  // Set with the storage: the manager makes an engine only after preparing it.
  let code: SyncCode | null = null;
  const manager: SyncManager = new SyncManager({
    desktop,
    window: surface,
    platform: pagePlatform(),
    settings: () => repo().settings,
    syncPreferences: () => repo().getSyncPreferences(),
    deviceId: () => deviceIdOf(getIdentity().publicKey),
    groupKeyId: () => {
      try {
        return getGroupKey().id;
      } catch {
        return context?.group.id;
      }
    },
    relayEndpoint: () => {
      const endpoints = relayEndpoints();
      return { url: endpoints.relayUrl ?? "", isDefault: endpoints.usingDefaultRelay };
    },
    prepareStorage: async (deviceId) => {
      [context, code] = await Promise.all([engine(), syncCode()]);
      await context.storage.ensureSyncOrigin(deviceId);
      await context.storage.discardOutbox();
    },
    createEngine: (hooks) => {
      const e = ctx();
      const keys = keysOf(e);
      if (!code) throw new Error("Tarno's storage is not ready yet.");
      return new code.SyncEngine({
        storage: e.storage,
        blobStore: e.blobStore,
        identity: getIdentity(),
        deviceId: hooks.deviceId,
        keys,
        groupTag: () => {
          const key = keys.current();
          if (!key) throw new Error("no current group key");
          return relayGroupTag(key);
        },
        deviceName: hooks.deviceName,
        platform: e.platform,
        manager: hooks.manager,
        relaySocket: () => newRelaySocket((event, fields) => hooks.onDebug(event, fields)),
        lanNative: lanBridge(),
        lanDiscoveryRestartCooldownMs: hooks.lanDiscoveryRestartCooldownMs,
        observeClock: (stamp) => {
          if (stamp.counter > e.clock.counter) e.clock.counter = stamp.counter;
        },
        onContentReplaced: hooks.onContentReplaced,
        onTwinCollapsed: hooks.onTwinCollapsed,
        onChanged: hooks.onChanged,
        onRelayPresence: hooks.onRelayPresence,
        onPeers: hooks.onPeers,
        onLegacyDevices: hooks.onLegacyDevices,
        onBlobArrived: hooks.onBlobArrived,
        downloadFullImages: hooks.downloadFullImages,
        onDelivered: hooks.onDelivered,
        onDebug: hooks.onDebug,
      });
    },
    clearPresence: () => repo().clearPresence(),
    applyPresence: (roster, lanPeers) => repo().applyPresence(roster, lanPeers),
    onRemoteChanges: (changed, peerId) => {
      void repo()
        .handleRemoteChanges(
          changed.map((c) =>
            c.kind === "clip" && c.createdAt
              ? { kind: c.kind, id: c.id, createdAt: c.createdAt }
              : { kind: c.kind, id: c.id },
          ),
          peerId ?? "",
        )
        .catch((error: unknown) => logWarn("sync.remote_changes.failed", {}, error));
    },
    onBlobArrived: (blobId) => {
      void repo()
        .handleBlobArrived(blobId)
        .catch(() => undefined);
    },
    onConcurrentEdit: (notice) => keepConflictRevision(repo(), ctx(), notice),
    keepSurvivor: (notice) =>
      repo().keepSurvivor(notice.survivorId, notice.loser as unknown as LoserState),
    refreshAfterDelivery: () =>
      void repo()
        .refreshSyncMarks()
        .catch(() => undefined),
    // The manager's own steps also reach the core's log, where support reads them.
    log: (event, fields) => (MANAGER_EVENTS.has(event) ? traceSync : logInfo)(event, fields ?? {}),
    nativeLog: (event, fields) => traceSync(event, fields ?? {}),
    emit: (event, payload) => emitThroughCore(event, payload),
    listen: (event, handler) => listenEvent(event, handler),
    onResume: ({ focus, online }) => {
      if (typeof window === "undefined") return;
      window.addEventListener("focus", focus);
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") focus();
      });
      window.addEventListener("online", online);
    },
    now: () => Date.now(),
  });

  const storeSync: PageSync["storeSync"] = {
    push: () => manager.push(),
    becomeOwner: () => manager.becomeOwner(),
    stop: () => manager.stop(),
    restart: (reason) => manager.restart(reason),
    setStatus: (status) => manager.setStatus(status as never),
    prefetchImages: () => manager.prefetchImages(),
    // The pictures' repair asks at most once per blob every 30 s (clipImages.ts).
    requestBlob: (blobId) => manager.requestBlob(blobId),
    rekeyBlobs: async (reason) => {
      const e = ctx();
      const keys = keysOf(e);
      const group = keys.current() ?? e.group;
      try {
        const report = await rekeyBlobReferences({
          storage: e.storage,
          blobStore: e.blobStore,
          group,
          groups: keys.ids().map((id) => keys.lookup(id)!),
        });
        if (report.migratedClipIds.length === 0) return;
        logInfo("blobs.rekey", { reason, migrated: report.migrated });
        const { SyncReplica } = await syncCode();
        const replica = new SyncReplica({
          storage: e.storage,
          origin: deviceIdOf(getIdentity().publicKey),
        });
        await replica.announce({ clipIds: report.migratedClipIds, collectionIds: [] });
        manager.push();
        await repo().refresh();
      } catch (error) {
        logWarn("blobs.rekey.failed", { reason }, error);
      }
    },
  };

  const pairing = createPagePairing({
    host: {
      suspendLan: () => manager.suspendLan(),
      restartSync: (reason) => manager.restart(reason),
      // The records pairing wrote: this window's list, then the other windows'.
      refreshDevices: async () => {
        await repo().refreshDevices();
        await emitThroughCore(DEVICES_EVENT, { origin: surface }).catch(() => undefined);
      },
      deviceName: () => repo().ownDeviceName(),
      // Sync may never have run (local-only mode): the blobs move to the adopted key all the same.
      rekeyBlobs: async (reason) => {
        context ??= await engine();
        await storeSync.rekeyBlobs!(reason);
      },
      emit: (event, payload) => emitThroughCore(event, payload),
    },
    store: {
      identity: () => getIdentity(),
      groupKey: () => getGroupKey(),
      installGroup: (key) => installGroupKey(key),
      devices: async () => (await engine()).storage.listDevices(),
      writeDevice: async (device) => (await engine()).storage.upsertDevice(device),
    },
    pairingUrl: () => relayEndpoints().pairingUrl,
    lan: () => (desktop ? lanBridge() : null),
    platform: pagePlatform(),
    log: (event, fields) => (event.endsWith(".failed") ? logWarn : logInfo)(event, fields),
  });

  return {
    manager,
    storeSync,
    pairing,
    inspectSync: async () => ({
      inspection: await manager.inspect(),
      devices: repo().getDevices(),
    }),
    diagnostics: async () => {
      const storage = (context ?? (await engine())).storage;
      const [pending, vector, historyExchange] = await Promise.all([
        storage.pendingClipIds(),
        storage.syncVector(),
        manager.historyExchange(),
      ]);
      const onlinePeers = repo()
        .getDevices()
        .filter((d) => d.paired && d.online && !d.isCurrent).length;
      return { unsyncedClips: pending.length, syncVector: vector, onlinePeers, historyExchange };
    },
    followGroupKey: () =>
      listenEvent(GROUP_KEY_CHANGED_EVENT, () => {
        void reloadGroupKey()
          .then((changed) => (changed ? manager.restart("group-key-changed") : undefined))
          .catch((error: unknown) => logWarn("sync.group_key.reload_failed", {}, error));
      }),
  };
}

/** The local text a concurrent edit on another device replaced, kept as a revision. */
async function keepConflictRevision(
  repo: ClipRepo,
  engine: ClipRepoEngine,
  notice: ContentReplacedNotice,
): Promise<void> {
  const { fromClipRecord } = await syncCode();
  const local = fromClipRecord(notice.local as ClipRecord, engine.group);
  const from = (notice.merged as { meta?: { sourceDevice?: string } }).meta?.sourceDevice;
  await repo.recordConflictBackup(local, from ? `from ${from}` : undefined);
  await repo.publishClipChanges([local.id]);
}
