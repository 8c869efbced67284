// One running sync of this device: the mesh node with its replica, the two transports offered as
// adapters ("p2p" for the local network, "relay" for the relay), the peers' identity keys, what
// peers acknowledged and announced, compaction, and blob fetching for new clips and, when the user
// wants full images everywhere, for every missing image. Made at every (re)start, dropped at stop.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import type { BlobRef, Clip } from "../clip/types";
import { deviceIdOf, type DeviceIdentity, type GroupKey } from "../crypto/keys";
import { openBytes } from "../crypto/sealed";
import type { ClipSummary } from "../records/clip";
import type { ClipThumbnails } from "../records/thumbnails";
import type { Device } from "../records/device";
import type { LamportClock } from "../shared/clock";
import { messageOf } from "../shared/errorMessage";
import {
  RelayClient,
  type RelayPresenceDevice,
  type RelaySocketPort,
  type RelayStatus,
} from "../relay/client";
import type { BlobFacility } from "./blobs";
import type { BlobSeal } from "./frames";
import { LanTransport, type LanNative } from "./lan";
import { MeshNode, cachedPairKeys, type NodePeer, type NodePeerInspection } from "./node";
import { held, type ChangeSummary, type SyncVector } from "./records";
import {
  SyncReplica,
  type CollapseNotice,
  type ContentReplacedNotice,
  type ReplicaBlobs,
  type ReplicaStorage,
} from "./replica";
import { encodeRecord } from "./wire";

export const STORAGE_WITHOUT_SYNC = "storage does not support sync v3";
export const NO_RELAY_SOCKET = "no relay socket available";
export const NO_LAN_TRANSPORT = "no LAN transport available";
export const BUSY_MS = 1_500;
export const COMPACT_EVERY_MS = 3_600_000;
export const FRESH_CLIP_MS = 300_000;
export const MAX_BLOB_FETCHES = 5;
export const PREFETCH_PAGE = 100;
export const HISTORY_BATCH = 400;
const TAG_BYTES = 16;
const HEX_ID = /^[0-9a-f]{64}$/i;

export type AdapterId = "p2p" | "relay";
export type AdapterStatus = "synced" | "syncing" | "offline" | "device-unpaired" | "error";
export type RelayLinkStatus = RelayStatus | "offline";

export interface SyncAdapter {
  readonly id: AdapterId;
  readonly reportsPresence: boolean;
  start(): Promise<void>;
  stop(): Promise<void>;
  push(): Promise<void>;
  wake(options?: { networkChanged?: boolean }): Promise<void>;
}

/** What the engine tells the adapter manager. */
export interface EngineManager {
  reportStatus(id: AdapterId, status: AdapterStatus): void;
  reportPeers(id: AdapterId, count: number): void;
}

/** The storage operations the engine uses beyond the replica's. */
export interface EngineStorage extends ReplicaStorage {
  listDevices(): Promise<Device[]>;
  clipsWithBlobId(blobId: string): Promise<Clip[]>;
  listClipSummaries(query: {
    types?: readonly string[];
    includeDeleted?: boolean;
    includeExpired?: boolean;
    afterId?: string;
    limit?: number;
  }): Promise<ClipSummary[]>;
  upsertClips?(clips: readonly Clip[]): Promise<void>;
  markSyncDelivered?(origin: string, seq: number, peer: string): Promise<void>;
  recordPeerVector?(peer: string, vector: Readonly<Record<string, number>>): Promise<void>;
  compactSyncVersions?(paired: readonly string[], revoked: readonly string[]): Promise<number>;
}

export interface EngineKeys {
  current(): GroupKey | undefined;
  lookup(id: string): GroupKey | undefined;
  ids(): string[];
}

export interface SyncEngineOptions {
  storage: EngineStorage;
  blobStore: ReplicaBlobs;
  identity: DeviceIdentity;
  deviceId: string;
  keys: EngineKeys;
  groupTag: () => string;
  deviceName: string;
  platform: string;
  manager: EngineManager;
  relaySocket?: () => RelaySocketPort | null | undefined;
  lanNative?: LanNative;
  lanDiscoveryRestartCooldownMs?: number;
  observeClock?: (stamp: LamportClock) => void;
  onContentReplaced?: (notice: ContentReplacedNotice) => void | Promise<void>;
  onTwinCollapsed?: (notice: CollapseNotice) => boolean | void | Promise<boolean | void>;
  onChanged?: (changed: ChangeSummary[], peerId: string | null) => void;
  onRelayPresence?: (devices: RelayPresenceDevice[]) => void;
  onPeers?: (peers: NodePeer[]) => void;
  onLegacyDevices?: (count: number) => void;
  onBlobArrived?: (blobId: string) => void;
  downloadFullImages?: () => boolean;
  onDelivered?: () => void;
  onDebug?: (event: string, fields?: Record<string, unknown>) => void;
  now?: () => number;
}

export interface EnginePeerInspection extends NodePeerInspection {
  theyLack: number;
  weLack: number;
  lastConvergedAt: number | null;
}

export interface EngineInspection {
  deviceId: string;
  at: number;
  vector: SyncVector;
  seeded: number;
  relay: RelayLinkStatus | "off";
  lan: "running" | "suspended" | "off";
  prefetchingImages: boolean;
  peers: EnginePeerInspection[];
}

export interface HistoryStatistics {
  clips: number;
  recordBytes: number;
  thumbnailBytes: number;
  seededThumbnailBytes: number;
}

const REQUIRED = [
  "syncVector",
  "listSyncVersions",
  "getSyncVersions",
  "commitSyncBatch",
  "getClipRecords",
] as const;

function lacking(from: SyncVector, of: SyncVector): number {
  let n = 0;
  for (const [origin, seq] of Object.entries(of)) n += Math.max(0, seq - held(from, origin));
  return n;
}

function vectorText(vector: SyncVector): string {
  return JSON.stringify(
    Object.keys(vector)
      .sort()
      .map((origin) => [origin, vector[origin]]),
  );
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

interface FetchJob {
  blobId: string;
  preferred: string | null;
  resolve: (fetched: boolean) => void;
}

export class SyncEngine {
  readonly node: MeshNode;
  readonly replica: SyncReplica;
  readonly relayAdapter: SyncAdapter;
  readonly p2pAdapter: SyncAdapter;
  private readonly publicKeys = new Map<string, string>();
  private readonly delivered = new Map<string, number>();
  private readonly peerVectors = new Map<string, string>();
  private readonly lastVectors = new Map<string, SyncVector>();
  private readonly convergedAt = new Map<string, number>();
  private readonly prefetchedFor = new Set<string>();
  private writes: Promise<void> = Promise.resolve();
  private compactedAt = Number.NEGATIVE_INFINITY;
  private lastTraffic = Number.NEGATIVE_INFINITY;
  private activityTimer: ReturnType<typeof setTimeout> | null = null;
  private relay: RelayClient | null = null;
  private linkStatus: RelayLinkStatus = "offline";
  private lan: LanTransport | null = null;
  private stopped = false;
  private lanSuspended = false;
  private keyReload: Promise<void> | null = null;
  private readonly fetchQueue: FetchJob[] = [];
  private readonly fetching = new Map<string, Promise<boolean>>();
  private running = 0;
  private prefetching = false;
  private prefetchAgain = false;

  constructor(private readonly options: SyncEngineOptions) {
    const storage = options.storage as unknown as Record<string, unknown>;
    if (REQUIRED.some((name) => typeof storage[name] !== "function")) {
      throw new Error(STORAGE_WITHOUT_SYNC);
    }
    const holdsKey = (keyId: string) => options.keys.lookup(keyId) !== undefined;
    this.replica = new SyncReplica({
      storage: options.storage,
      origin: options.deviceId,
      blobStore: options.blobStore,
      holdsKey,
      ...(options.now ? { now: options.now } : {}),
      ...(options.observeClock ? { observeClock: options.observeClock } : {}),
      ...(options.onContentReplaced ? { onContentReplaced: options.onContentReplaced } : {}),
      onTwinCollapsed: async (notice) => {
        const answer = await options.onTwinCollapsed?.(notice);
        // The survivor's update goes out once the collapse is written.
        setTimeout(() => void this.node.localChanged().catch(() => undefined), 0);
        return answer;
      },
    });
    this.node = new MeshNode({
      deviceId: options.deviceId,
      replica: this.replica,
      keys: {
        current: () => options.keys.current(),
        lookup: (id) => options.keys.lookup(id),
        ids: () => options.keys.ids(),
        peer: cachedPairKeys(options.identity, (peerId) => this.publicKeys.get(peerId)),
      },
      blobs: this.blobFacility(),
      ...(options.now ? { now: options.now } : {}),
      onPeers: (peers) => this.peersChanged(peers),
      onConverged: (peerId) => this.converged(peerId),
      onPeerVector: (peerId, vector) => this.peerVector(peerId, vector),
      onChanged: (changed, peerId) => this.changed(changed, peerId),
      onPeerKeyUnknown: () => void this.reloadKeys(),
      onTraffic: () => this.markActivity(),
      onDebug: (event, fields) => this.debug(event, fields),
    });
    this.relayAdapter = {
      id: "relay",
      reportsPresence: true,
      start: () => this.startRelay(),
      stop: async () => this.stopRelay(),
      push: () => this.node.localChanged(),
      wake: async (wakeOptions = {}) => {
        this.relay?.wake(wakeOptions);
        await this.node.localChanged();
      },
    };
    this.p2pAdapter = {
      id: "p2p",
      reportsPresence: true,
      start: () => this.startLan(),
      stop: async () => {
        void this.stopLan();
      },
      push: () => this.node.localChanged(),
      wake: async (wakeOptions = {}) => {
        await this.lan?.wake(wakeOptions);
        await this.node.localChanged();
      },
    };
  }

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  private debug(event: string, fields?: Record<string, unknown>): void {
    try {
      this.options.onDebug?.(event, fields);
    } catch {
      // Logging never stops sync.
    }
  }

  // ---- adapters ----------------------------------------------------------------------------

  private async startRelay(): Promise<void> {
    if (this.relay || this.stopped) return;
    const socket = this.options.relaySocket?.();
    if (!socket) throw new Error(NO_RELAY_SOCKET);
    this.linkStatus = "connecting";
    this.options.manager.reportStatus("relay", "syncing");
    const client: RelayClient = new RelayClient({
      socket,
      identity: this.options.identity,
      deviceId: this.options.deviceId,
      groupTag: this.options.groupTag,
      deviceName: this.options.deviceName,
      platform: this.options.platform,
      onStatus: (status) => {
        if (this.relay !== client) return;
        this.linkStatus = status;
        if (status !== "ready") this.node.routeLost("relay");
        this.reportStatuses();
      },
      onPresence: (devices, legacy) => {
        if (this.relay !== client) return;
        let learned = false;
        for (const device of devices) {
          if (device.publicKey && this.learnKey(device.deviceId, device.publicKey)) learned = true;
        }
        this.node.setRouteMembers(
          "relay",
          devices.map((d) => d.deviceId),
        );
        if (learned) this.node.keysChanged();
        this.options.onRelayPresence?.(devices);
        this.options.onLegacyDevices?.(legacy);
        this.reportStatuses();
      },
      onFrame: (peerId, payload) => this.node.receive("relay", peerId, payload),
      onPeerGone: (peerId) => this.node.routeDown("relay", peerId),
      onPush: (push) => {
        this.node.receiveExtensionPush(push).catch((error: unknown) => {
          this.debug("sync.push.failed", { error: messageOf(error) });
        });
      },
      diagnostics: (event, context) => this.debug(event, context),
      ...(this.options.now ? { now: this.options.now } : {}),
    });
    this.relay = client;
    this.node.registerRoute("relay", (peerId, frame) => this.relay?.send(peerId, frame) ?? false);
  }

  private stopRelay(): void {
    const client = this.relay;
    this.relay = null;
    client?.stop();
    this.linkStatus = "offline";
    this.node.routeLost("relay");
    this.options.onRelayPresence?.([]);
    this.options.onLegacyDevices?.(0);
  }

  private async startLan(): Promise<void> {
    if (this.lan || this.lanSuspended || this.stopped) return;
    const native = this.options.lanNative;
    if (!native) throw new Error(NO_LAN_TRANSPORT);
    const keys = this.options.keys;
    const transport: LanTransport = new LanTransport({
      native,
      identity: this.options.identity,
      deviceId: this.options.deviceId,
      group: () => {
        const key = keys.current();
        if (!key) throw new Error("no current group key");
        return key;
      },
      ...(this.options.lanDiscoveryRestartCooldownMs === undefined
        ? {}
        : { discoveryRestartCooldownMs: this.options.lanDiscoveryRestartCooldownMs }),
      ...(this.options.now ? { now: this.options.now } : {}),
      onPeerUp: (peerId, publicKey) => {
        if (this.lan !== transport) return;
        if (this.learnKey(peerId, publicKey)) this.node.keysChanged();
        this.node.routeUp("lan", peerId);
        this.reportStatuses();
      },
      onPeerDown: (peerId) => {
        if (this.lan !== transport) return;
        this.node.routeDown("lan", peerId);
        this.reportStatuses();
      },
      onFrame: (peerId, payload) => this.node.receive("lan", peerId, payload),
      onDebug: (event, context) => this.debug(event, context),
    });
    this.lan = transport;
    this.node.registerRoute("lan", (peerId, frame) => this.lan?.send(peerId, frame) ?? false);
    try {
      await transport.start();
    } catch (error) {
      if (this.lan === transport) this.lan = null;
      throw error;
    }
    this.reportStatuses();
  }

  /** Resolves once the service has answered the stop (and a start still in flight). */
  private stopLan(): Promise<void> {
    const transport = this.lan;
    this.lan = null;
    transport?.stop();
    this.node.routeLost("lan");
    return transport?.settled ?? Promise.resolve();
  }

  /**
   * Keeps the local-network adapter from running while pairing uses the local network; resolves
   * once the service has let go of it.
   */
  suspendLan(): Promise<void> {
    this.lanSuspended = true;
    return this.stopLan();
  }

  resumeLan(): void {
    this.lanSuspended = false;
  }

  localChanged(): Promise<void> {
    return this.node.localChanged();
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    if (this.activityTimer !== null) clearTimeout(this.activityTimer);
    this.activityTimer = null;
    this.stopRelay();
    void this.stopLan();
    this.node.stop();
    for (const job of this.fetchQueue.splice(0)) job.resolve(false);
  }

  // ---- statuses ----------------------------------------------------------------------------

  private busy(): boolean {
    return this.now() - this.lastTraffic < BUSY_MS;
  }

  private markActivity(): void {
    const wasBusy = this.busy();
    this.lastTraffic = this.now();
    if (!wasBusy) this.reportStatuses();
    if (this.activityTimer === null && !this.stopped) this.armActivity(BUSY_MS);
  }

  private armActivity(ms: number): void {
    this.activityTimer = setTimeout(() => {
      this.activityTimer = null;
      if (this.stopped) return;
      const quiet = this.now() - this.lastTraffic;
      if (quiet >= BUSY_MS) this.reportStatuses();
      else this.armActivity(BUSY_MS - quiet);
    }, ms);
  }

  private relayStatus(): AdapterStatus {
    switch (this.linkStatus) {
      case "ready":
        return this.busy() ? "syncing" : "synced";
      case "connecting":
        return "syncing";
      case "offline":
        return "offline";
      case "device-unpaired":
        return "device-unpaired";
      default:
        return "error";
    }
  }

  private reportStatuses(): void {
    if (this.stopped) return;
    const manager = this.options.manager;
    if (this.relay) {
      manager.reportStatus("relay", this.relayStatus());
      manager.reportPeers("relay", this.linkStatus === "ready" ? this.node.peers().length : 0);
    }
    if (this.lan) {
      const peers = this.lan.connectedPeers.length;
      manager.reportStatus("p2p", this.busy() && peers > 0 ? "syncing" : "synced");
      manager.reportPeers("p2p", peers);
    }
  }

  private peersChanged(peers: NodePeer[]): void {
    const active = new Set(peers.map((p) => p.peerId));
    for (const peerId of [...this.prefetchedFor]) {
      if (!active.has(peerId)) this.prefetchedFor.delete(peerId);
    }
    this.options.onPeers?.(peers);
    this.reportStatuses();
  }

  // ---- keys --------------------------------------------------------------------------------

  /** Takes a peer's identity key when the id begins it; answers whether it was new. */
  private learnKey(peerId: string, publicKey: string): boolean {
    if (!publicKey || deviceIdOf(publicKey) !== peerId) return false;
    if (this.publicKeys.get(peerId) === publicKey) return false;
    this.publicKeys.set(peerId, publicKey);
    return true;
  }

  private reloadKeys(): Promise<void> {
    this.keyReload ??= (async () => {
      try {
        let learned = false;
        for (const device of await this.options.storage.listDevices()) {
          if (!device.paired || device.trustState === "revoked") continue;
          if (device.id === this.options.deviceId) continue;
          if (this.learnKey(device.id, device.publicKey)) learned = true;
        }
        if (learned && !this.stopped) this.node.keysChanged();
      } catch (error) {
        this.debug("sync.keys.failed", { error: messageOf(error) });
      } finally {
        this.keyReload = null;
      }
    })();
    return this.keyReload;
  }

  // ---- what peers hold ---------------------------------------------------------------------

  private queueWrite(work: () => Promise<void>): void {
    this.writes = this.writes.then(work, work);
  }

  private peerVector(peerId: string, vector: SyncVector): void {
    this.lastVectors.set(peerId, vector);
    const storage = this.options.storage;
    const own = held(vector, this.options.deviceId);
    if (own > (this.delivered.get(peerId) ?? 0)) {
      this.delivered.set(peerId, own);
      this.queueWrite(async () => {
        try {
          await storage.markSyncDelivered?.(this.options.deviceId, own, peerId);
          this.options.onDelivered?.();
        } catch (error) {
          this.debug("sync.delivered.failed", { peerId, error: messageOf(error) });
        }
      });
    }
    const text = vectorText(vector);
    if (text === this.peerVectors.get(peerId)) return;
    this.peerVectors.set(peerId, text);
    this.queueWrite(async () => {
      try {
        await storage.recordPeerVector?.(peerId, vector);
      } catch (error) {
        this.debug("sync.peer_vector.failed", { peerId, error: messageOf(error) });
        return;
      }
      if (this.now() - this.compactedAt < COMPACT_EVERY_MS) return;
      this.compactedAt = this.now();
      try {
        const devices = await storage.listDevices();
        const others = devices.filter((d) => d.id !== this.options.deviceId);
        const paired = others
          .filter((d) => d.paired && d.trustState !== "revoked")
          .map((d) => d.id);
        const revoked = others.filter((d) => d.trustState === "revoked").map((d) => d.id);
        const removed = (await storage.compactSyncVersions?.(paired, revoked)) ?? 0;
        if (removed > 0) this.debug("sync.compacted", { removed });
      } catch (error) {
        this.debug("sync.compact.failed", { error: messageOf(error) });
      }
    });
  }

  /** Resolves once the delivered marks, peer vectors and compactions asked for so far are written. */
  async whenWritten(): Promise<void> {
    for (;;) {
      const writes = this.writes;
      await writes;
      if (writes === this.writes) return;
    }
  }

  private converged(peerId: string): void {
    const first = !this.prefetchedFor.has(peerId);
    this.convergedAt.set(peerId, this.now());
    if (first && this.node.activeRoute(peerId)) {
      this.prefetchedFor.add(peerId);
      if (this.options.downloadFullImages?.()) this.prefetchImages();
    }
  }

  // ---- blobs -------------------------------------------------------------------------------

  private changed(changed: ChangeSummary[], peerId: string | null): void {
    this.options.onChanged?.(changed, peerId);
    const now = this.now();
    const fullImages = this.options.downloadFullImages?.() ?? false;
    for (const change of changed) {
      if (change.kind !== "clip" || !change.blobId || !change.createdAt || change.deleted) continue;
      const created = Date.parse(change.createdAt);
      const fresh = Number.isFinite(created) && now - created <= FRESH_CLIP_MS;
      if (!fresh && !(change.clipType === "image" && fullImages)) continue;
      const blobId = change.blobId;
      void this.options.blobStore.has(blobId).then(
        (present) => {
          if (!present) void this.fetchBlob(blobId, peerId);
        },
        () => undefined,
      );
    }
  }

  /** Fetches a blob through the queue (5 at once, one fetch per blob); false when it failed. */
  fetchBlob(blobId: string, preferred: string | null = null): Promise<boolean> {
    if (this.stopped) return Promise.resolve(false);
    const running = this.fetching.get(blobId);
    if (running) return running;
    const fetch = new Promise<boolean>((resolve) => {
      this.fetchQueue.push({ blobId, preferred, resolve });
    }).finally(() => this.fetching.delete(blobId));
    this.fetching.set(blobId, fetch);
    this.pumpFetches();
    return fetch;
  }

  private pumpFetches(): void {
    while (this.running < MAX_BLOB_FETCHES && this.fetchQueue.length > 0) {
      const job = this.fetchQueue.shift()!;
      if (this.stopped) {
        job.resolve(false);
        continue;
      }
      this.running += 1;
      void this.node
        .requestBlob(job.blobId, job.preferred ? [job.preferred] : [])
        .catch(() => false)
        .then((fetched) => {
          this.running -= 1;
          job.resolve(fetched);
          this.pumpFetches();
        });
    }
  }

  /** Asked when a picture the user opens is missing or damaged. */
  requestBlob(blobId: string): Promise<boolean> {
    return this.node.requestBlob(blobId, [], { retryRefused: true });
  }

  private prefetchWanted(): boolean {
    return (
      !this.stopped &&
      (this.options.downloadFullImages?.() ?? false) &&
      this.node.peers().length > 0
    );
  }

  prefetchImages(): void {
    if (this.prefetching) {
      this.prefetchAgain = true;
      return;
    }
    this.prefetching = true;
    void (async () => {
      try {
        do {
          this.prefetchAgain = false;
          await this.prefetchPass();
        } while (this.prefetchAgain && !this.stopped);
      } catch (error) {
        this.debug("blobs.prefetch.failed", { error: messageOf(error) });
      } finally {
        this.prefetching = false;
      }
    })();
  }

  private async prefetchPass(): Promise<void> {
    let fetched = 0;
    let unavailable = 0;
    let afterId = "";
    while (this.prefetchWanted()) {
      const page = await this.options.storage.listClipSummaries({
        types: ["image"],
        afterId,
        limit: PREFETCH_PAGE,
      });
      const waits: Promise<boolean>[] = [];
      for (const clip of page) {
        const blobId = clip.blob?.id;
        if (!blobId || (await this.options.blobStore.has(blobId))) continue;
        waits.push(this.fetchBlob(blobId));
      }
      for (const ok of await Promise.all(waits)) {
        if (ok) fetched += 1;
        else unavailable += 1;
      }
      if (page.length < PREFETCH_PAGE) break;
      afterId = page[page.length - 1]!.id;
    }
    if (fetched > 0 || unavailable > 0) this.debug("blobs.prefetch", { fetched, unavailable });
  }

  /** The references of local clips naming the blob, those under the current key first. */
  private async blobRefs(blobId: string): Promise<BlobRef[]> {
    const clips = await this.options.storage.clipsWithBlobId(blobId);
    const refs = clips.map((c) => c.blob).filter((b): b is BlobRef => b?.id === blobId);
    const current = this.options.keys.current()?.id;
    return [...refs.filter((r) => r.keyId === current), ...refs.filter((r) => r.keyId !== current)];
  }

  private blobFacility(): BlobFacility {
    const keys = this.options.keys;
    const store = this.options.blobStore;
    return {
      read: (id) => store.get(id),
      seal: async (id) => {
        const sealed = await store.get(id);
        if (!sealed) return undefined;
        const seen = new Set<string>();
        for (const ref of await this.blobRefs(id)) {
          const pair = `${ref.keyId}\n${ref.iv}`;
          if (seen.has(pair)) continue;
          seen.add(pair);
          const key = keys.lookup(ref.keyId);
          if (!key) continue;
          try {
            openBytes(key, ref, sealed);
            return { keyId: ref.keyId, iv: ref.iv };
          } catch {
            // Try the next reference.
          }
        }
        return undefined;
      },
      canOpen: (keyId) => keys.lookup(keyId) !== undefined,
      namedKeyIds: async (id) => [...new Set((await this.blobRefs(id)).map((r) => r.keyId))],
      heldKeyIds: () => keys.ids(),
      expectedPlaintextBytes: async (id) => {
        if (!HEX_ID.test(id)) return undefined;
        return (await this.blobRefs(id))[0]?.bytes;
      },
      write: (id, sealed, seal) => this.writeBlob(id, sealed, seal),
    };
  }

  private async writeBlob(
    id: string,
    sealed: Uint8Array,
    seal: BlobSeal | undefined,
  ): Promise<boolean> {
    const refs = await this.blobRefs(id);
    const accepted = refs.find((ref) => {
      const key = this.options.keys.lookup(seal?.keyId ?? ref.keyId);
      if (!key || sealed.length !== ref.bytes + TAG_BYTES) return false;
      try {
        const plain = openBytes(key, { keyId: key.id, iv: seal?.iv ?? ref.iv }, sealed);
        if (plain.length !== ref.bytes) return false;
        return !HEX_ID.test(id) || bytesToHex(sha256(plain)) === id.toLowerCase();
      } catch {
        return false;
      }
    });
    if (!accepted) {
      this.debug("blobs.fetch.invalid", { blobId: id.slice(0, 12) });
      return false;
    }
    await this.options.blobStore.put(id, sealed, { overwrite: true });
    if (seal && this.options.storage.upsertClips) {
      const clips = (await this.options.storage.clipsWithBlobId(id)).filter(
        (c) => c.blob && (c.blob.keyId !== seal.keyId || c.blob.iv !== seal.iv),
      );
      if (clips.length > 0) {
        await this.options.storage.upsertClips(
          clips.map((c) => ({ ...c, blob: { ...c.blob!, keyId: seal.keyId, iv: seal.iv } })),
        );
      }
    }
    this.options.onBlobArrived?.(id);
    return true;
  }

  // ---- inspection --------------------------------------------------------------------------

  async inspect(): Promise<EngineInspection> {
    const vector = await this.replica.vector();
    const seeded = await this.replica.seededThrough();
    return {
      deviceId: this.options.deviceId,
      at: this.now(),
      vector,
      seeded,
      relay: this.relay ? this.linkStatus : "off",
      lan: this.lan ? "running" : this.lanSuspended ? "suspended" : "off",
      prefetchingImages: this.prefetching,
      peers: this.node.inspect().map((peer) => {
        const theirs = this.lastVectors.get(peer.peerId);
        return {
          ...peer,
          theyLack: theirs ? lacking(theirs, vector) : 0,
          weLack: theirs ? lacking(vector, theirs) : 0,
          lastConvergedAt: this.convergedAt.get(peer.peerId) ?? null,
        };
      }),
    };
  }

  /** What a full exchange of this device's own history would carry; nothing without the means. */
  async historyStatistics(): Promise<HistoryStatistics | undefined> {
    const storage = this.options.storage as EngineStorage & {
      listSyncClipIds?(options: { includeDeleted?: boolean }): Promise<string[]>;
      getClipThumbnailsMany?(ids: readonly string[]): Promise<ClipThumbnails[]>;
    };
    if (typeof storage.getClipRecords !== "function") return undefined;
    if (typeof storage.getSyncVersions !== "function") return undefined;
    if (typeof storage.listSyncClipIds !== "function") return undefined;
    const own = this.options.deviceId;
    const seeded = await this.replica.seededThrough();
    const ids = await storage.listSyncClipIds({ includeDeleted: true });
    const stats: HistoryStatistics = {
      clips: 0,
      recordBytes: 0,
      thumbnailBytes: 0,
      seededThumbnailBytes: 0,
    };
    for (let start = 0; start < ids.length; start += HISTORY_BATCH) {
      if (start > 0) await nextTurn();
      const batch = ids.slice(start, start + HISTORY_BATCH);
      const records = await storage.getClipRecords(batch);
      const versions = await storage.getSyncVersions(batch.map((id) => ({ kind: "clip", id })));
      const thumbs = new Map(
        (await storage.getClipThumbnailsMany?.(batch))?.map((t) => [t.clipId, t]) ?? [],
      );
      const ownSeq = new Map(
        versions.filter((v) => v.origin === own).map((v) => [v.id, v.seq] as const),
      );
      for (const clip of records) {
        stats.clips += 1;
        const recordVersions: Record<string, number> = {};
        for (const v of versions) if (v.id === clip.id) recordVersions[v.origin] = v.seq;
        stats.recordBytes += encodeRecord({
          kind: "clip",
          id: clip.id,
          versions: recordVersions,
          clip,
        }).length;
        if (!clip.blob) continue;
        const t = thumbs.get(clip.id);
        const size = [t?.list, t?.card].reduce(
          (n, ref) => n + (ref ? ref.bytes + TAG_BYTES : 0),
          0,
        );
        stats.thumbnailBytes += size;
        const seq = ownSeq.get(clip.id);
        if (seq !== undefined && seq <= seeded) stats.seededThumbnailBytes += size;
      }
    }
    return stats;
  }
}
