// The mesh node joins the transports to the sessions: per peer it keeps the routes that reach it,
// runs one session over the preferred one (the local network before the relay), seals what the
// session sends under the pair key, opens what arrives, drops frames from a route that is not the
// peer's chosen one, backs off after failures and feeds the relay's pushes into the replica.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";
import type { BlobRef, Clip } from "../clip/types";
import { decodeBase64 } from "../crypto/base64";
import { derivePairKey, deviceIdOf, type DeviceIdentity, type GroupKey } from "../crypto/keys";
import { openBytes, openText, type SealedValue } from "../crypto/sealed";
import type { Collection } from "../records/collection";
import { messageOf } from "../shared/errorMessage";
import type { BlobFacility } from "./blobs";
import {
  decodeFrame,
  encodeBlobFrame,
  encodeMessageFrame,
  frameAdditionalData,
  type BlobDataMessage,
  type PairKey,
  type SyncMessage,
} from "./frames";
import { SessionMesh, type MeshOptions } from "./mesh";
import {
  toClipRecord,
  type ChangeSummary,
  type ClipThumbs,
  type SyncRecord,
  type SyncVector,
  type ThumbEntry,
} from "./records";
import type { ApplyResult, SyncReplica } from "./replica";
import { DEFAULT_CAPABILITIES, type SessionInspection } from "./session";

export type Route = "lan" | "relay";
export const ROUTES: readonly Route[] = ["lan", "relay"];
export const BACKOFF_FIRST_MS = 1_000;
export const BACKOFF_MAX_MS = 60_000;
export const PUSHED_LIST_MAX_BYTES = 65_536;
export const PUSHED_CARD_MAX_BYTES = 196_608;
const TAG_BYTES = 16;

/** Accepts a frame for sending (true) or cannot (no such peer on that route, stopped). */
export type RouteSender = (peerId: string, frame: Uint8Array) => boolean;

export interface NodeKeys {
  current(): GroupKey | undefined;
  /** A held group key by id, current or retired. */
  lookup(id: string): GroupKey | undefined;
  ids(): string[];
  /** The pair key with the peer under the group key, or nothing when its identity is unknown. */
  peer(peerId: string, group: GroupKey): PairKey | undefined;
}

/**
 * The `peer` of a key provider: pair keys derived from this device's identity and the peer's
 * public key, each once per peer, public key and group key.
 */
export function cachedPairKeys(
  identity: DeviceIdentity,
  publicKeyOf: (peerId: string) => string | undefined,
): (peerId: string, group: GroupKey) => PairKey | undefined {
  const cache = new Map<string, PairKey>();
  return (peerId, group) => {
    const publicKey = publicKeyOf(peerId);
    if (!publicKey || deviceIdOf(publicKey) !== peerId) return undefined;
    const key = `${peerId}\n${publicKey}\n${group.id}\n${group.key}`;
    let pair = cache.get(key);
    if (!pair) {
      try {
        pair = derivePairKey(identity, publicKey, group);
      } catch {
        return undefined;
      }
      cache.set(key, pair);
    }
    return pair;
  };
}

export interface NodePeer {
  peerId: string;
  route: Route;
}

export interface NodePeerInspection {
  peerId: string;
  route: Route | null;
  reachable: Route[];
  session: SessionInspection | null;
}

/** A change that reached the relay from another device outside any session. */
export interface ExtensionPush {
  from: string;
  seq: number;
  blob: SealedValue;
}

export interface MeshNodeOptions {
  deviceId: string;
  replica: SyncReplica;
  keys: NodeKeys;
  blobs?: BlobFacility;
  session?: MeshOptions["session"];
  now?: () => number;
  onPeers?: (peers: NodePeer[]) => void;
  onConverged?: (peerId: string, route: Route) => void;
  onPeerVector?: (peerId: string, vector: SyncVector) => void;
  onChanged?: (changed: ChangeSummary[], peerId: string | null) => void;
  onPeerKeyUnknown?: (peerId: string) => void;
  onTraffic?: (direction: "in" | "out", kind: string) => void;
  onDebug?: (event: string, fields: Record<string, unknown>) => void;
}

export function backoffMs(failures: number): number {
  return Math.min(BACKOFF_MAX_MS, BACKOFF_FIRST_MS * 2 ** Math.max(0, failures - 1));
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isSealed(value: unknown): value is SealedValue {
  return (
    isRecord(value) &&
    typeof value.keyId === "string" &&
    typeof value.iv === "string" &&
    typeof value.ciphertext === "string"
  );
}

/** A pushed thumbnail that passes every check, in the form records carry; else nothing. */
function checkedThumb(value: unknown, max: number, group: GroupKey): ThumbEntry | undefined {
  if (!isRecord(value) || typeof value.ciphertext !== "string" || !isRecord(value.ref)) {
    return undefined;
  }
  const ref = value.ref;
  if (ref.keyId !== group.id || typeof ref.iv !== "string") return undefined;
  if (typeof ref.id !== "string" || !/^[0-9a-f]{64}$/.test(ref.id)) return undefined;
  try {
    const bytes = decodeBase64(value.ciphertext);
    if (bytes.length <= TAG_BYTES || bytes.length > max) return undefined;
    const plain = openBytes(group, { keyId: group.id, iv: ref.iv }, bytes);
    if (bytesToHex(sha256(plain)) !== ref.id) return undefined;
    return { ref: ref as unknown as BlobRef, bytes };
  } catch {
    return undefined;
  }
}

function pushedThumbs(value: unknown, group: GroupKey): ClipThumbs | undefined {
  if (!isRecord(value)) return undefined;
  const list = checkedThumb(value.list, PUSHED_LIST_MAX_BYTES, group);
  const card = checkedThumb(value.card, PUSHED_CARD_MAX_BYTES, group);
  if (!list && !card) return undefined;
  return { ...(list ? { list } : {}), ...(card ? { card } : {}) };
}

export class MeshNode {
  readonly mesh: SessionMesh;
  private readonly senders = new Map<Route, RouteSender>();
  private readonly reachable = new Map<string, Set<Route>>();
  private readonly active = new Map<string, Route>();
  private readonly failures = new Map<string, number>();
  private readonly retries = new Map<string, ReturnType<typeof setTimeout>>();
  private stopped = false;

  constructor(private readonly options: MeshNodeOptions) {
    this.mesh = new SessionMesh({
      replica: options.replica,
      ...(options.blobs ? { blobs: options.blobs } : {}),
      session: { capabilities: DEFAULT_CAPABILITIES, ...options.session },
      ...(options.now ? { now: options.now } : {}),
      onChanged: (changed, peerId) => options.onChanged?.(changed, peerId),
      onConverged: (peerId) => {
        this.failures.delete(peerId);
        const route = this.active.get(peerId);
        if (route) options.onConverged?.(peerId, route);
      },
      onPeerVector: (peerId, vector) => options.onPeerVector?.(peerId, vector),
      onError: (peerId, error) => this.sessionFailed(peerId, error),
    });
  }

  private debug(event: string, fields: Record<string, unknown>): void {
    try {
      this.options.onDebug?.(event, fields);
    } catch {
      // Logging never stops the node.
    }
  }

  registerRoute(route: Route, send: RouteSender): void {
    this.senders.set(route, send);
  }

  routeUp(route: Route, peerId: string): void {
    if (this.stopped) return;
    let routes = this.reachable.get(peerId);
    if (!routes) this.reachable.set(peerId, (routes = new Set()));
    if (routes.has(route)) return;
    routes.add(route);
    this.choose(peerId);
  }

  routeDown(route: Route, peerId: string): void {
    if (this.stopped) return;
    const routes = this.reachable.get(peerId);
    if (!routes?.delete(route)) return;
    if (routes.size === 0) this.reachable.delete(peerId);
    this.choose(peerId);
  }

  setRouteMembers(route: Route, peerIds: readonly string[]): void {
    const listed = new Set(peerIds);
    for (const [peerId, routes] of [...this.reachable]) {
      if (routes.has(route) && !listed.has(peerId)) this.routeDown(route, peerId);
    }
    for (const peerId of listed) this.routeUp(route, peerId);
  }

  routeLost(route: Route): void {
    for (const [peerId, routes] of [...this.reachable]) {
      if (routes.has(route)) this.routeDown(route, peerId);
    }
  }

  /** Peer identity keys were learned: try the peers still without a route. */
  keysChanged(): void {
    for (const peerId of [...this.reachable.keys()]) {
      if (!this.active.has(peerId)) this.choose(peerId);
    }
  }

  peers(): NodePeer[] {
    return [...this.active].map(([peerId, route]) => ({ peerId, route }));
  }

  activeRoute(peerId: string): Route | undefined {
    return this.active.get(peerId);
  }

  inspect(): NodePeerInspection[] {
    const ids = [...new Set([...this.reachable.keys(), ...this.active.keys()])].sort();
    return ids.map((peerId) => ({
      peerId,
      route: this.active.get(peerId) ?? null,
      reachable: [...(this.reachable.get(peerId) ?? [])].sort(),
      session: this.mesh.session(peerId)?.inspect() ?? null,
    }));
  }

  localChanged(): Promise<void> {
    return this.mesh.localChanged();
  }

  /** Asks the preferred peers first, then every peer on the local network. */
  requestBlob(
    blobId: string,
    preferred: readonly string[] = [],
    options: { retryRefused?: boolean } = {},
  ): Promise<boolean> {
    const lan = [...this.active].filter(([, r]) => r === "lan").map(([peerId]) => peerId);
    return this.mesh.requestBlob(blobId, [...preferred, ...lan], options);
  }

  stop(): void {
    this.stopped = true;
    for (const timer of this.retries.values()) clearTimeout(timer);
    this.retries.clear();
    this.failures.clear();
    for (const peerId of this.active.keys()) this.mesh.disconnect(peerId);
    this.active.clear();
    this.reachable.clear();
    this.options.onPeers?.([]);
  }

  // ---- routes ------------------------------------------------------------------------------

  private report(): void {
    this.options.onPeers?.(this.peers());
  }

  private dropActive(peerId: string): void {
    this.active.delete(peerId);
    this.mesh.disconnect(peerId);
  }

  private choose(peerId: string): void {
    if (this.stopped) return;
    const routes = this.reachable.get(peerId);
    const wanted = ROUTES.find((r) => routes?.has(r) && this.senders.has(r));
    const current = this.active.get(peerId);
    if (wanted === current && (wanted === undefined || this.mesh.session(peerId))) return;
    if (wanted && this.retries.has(peerId)) return;
    const group = this.options.keys.current();
    if (wanted && (!group || !this.options.keys.peer(peerId, group))) {
      this.dropActive(peerId);
      this.debug("sync.peer.key_unknown", { peerId, route: wanted });
      this.options.onPeerKeyUnknown?.(peerId);
    } else if (!wanted) {
      this.dropActive(peerId);
      this.debug("sync.peer.disconnected", { peerId });
    } else {
      this.active.set(peerId, wanted);
      void this.mesh.connect(
        peerId,
        (message) => this.sendMessage(wanted, peerId, message),
        (message) => this.sendMessage(wanted, peerId, { ...message }, true),
      );
      this.debug("sync.peer.connected", { peerId, route: wanted, previous: current ?? null });
    }
    this.report();
  }

  private sendMessage(route: Route, peerId: string, message: SyncMessage, raw = false): void {
    if (message.t === "range" || message.t === "blobData") {
      this.options.onTraffic?.("out", message.t);
    }
    const group = this.options.keys.current();
    const key = group ? this.options.keys.peer(peerId, group) : undefined;
    if (!key) {
      this.debug("sync.frame.seal_failed", { peerId, route, error: "no pair key for peer" });
      return;
    }
    let frame: Uint8Array;
    try {
      const data = frameAdditionalData(this.options.deviceId, peerId);
      frame =
        raw && message.t === "blobData"
          ? encodeBlobFrame(key, message as unknown as BlobDataMessage, data)
          : encodeMessageFrame(key, message, data);
    } catch (error) {
      this.debug("sync.frame.seal_failed", { peerId, route, error: messageOf(error) });
      return;
    }
    const sender = this.senders.get(route);
    let accepted = false;
    try {
      accepted = sender?.(peerId, frame) ?? false;
    } catch {
      accepted = false;
    }
    if (!accepted) {
      this.debug("sync.frame.send_failed", { peerId, route });
      queueMicrotask(() => this.routeDown(route, peerId));
    }
  }

  private sessionFailed(peerId: string, error: unknown): void {
    if (this.stopped) return;
    const count = (this.failures.get(peerId) ?? 0) + 1;
    this.failures.set(peerId, count);
    const waitMs = backoffMs(count);
    const pending = this.retries.get(peerId);
    if (pending !== undefined) clearTimeout(pending);
    this.retries.set(
      peerId,
      setTimeout(() => {
        this.retries.delete(peerId);
        this.choose(peerId);
      }, waitMs),
    );
    this.debug("sync.session.failed", { peerId, waitMs, error: messageOf(error) });
    this.active.delete(peerId);
    this.report();
  }

  // ---- frames ------------------------------------------------------------------------------

  receive(route: Route, peerId: string, frame: Uint8Array): void {
    if (this.stopped) return;
    if (this.active.get(peerId) !== route) {
      this.debug("sync.frame.inactive_route", { peerId, route });
      return;
    }
    let message: SyncMessage;
    try {
      message = decodeFrame(
        (keyId) => {
          const group = this.options.keys.lookup(keyId);
          return group ? this.options.keys.peer(peerId, group) : undefined;
        },
        frame,
        frameAdditionalData(peerId, this.options.deviceId),
      );
    } catch (error) {
      this.debug("sync.frame.rejected", { peerId, route, error: messageOf(error) });
      return;
    }
    if (message.t === "range" || message.t === "blobData") {
      this.options.onTraffic?.("in", message.t);
    }
    void this.mesh.receive(peerId, message);
  }

  /** Merges a pushed change; answers nothing when the push was ignored. */
  async receiveExtensionPush(push: unknown): Promise<ApplyResult | undefined> {
    const group = this.options.keys.current();
    if (!group || !isRecord(push)) return undefined;
    const { from, seq, blob } = push;
    if (typeof from !== "string" || from === "" || !isSealed(blob) || blob.keyId !== group.id) {
      return undefined;
    }
    if (typeof seq !== "number" || !Number.isSafeInteger(seq) || seq <= 0) return undefined;
    const change = JSON.parse(openText(group, blob)) as unknown;
    if (!isRecord(change)) return undefined;
    const versions = { [from]: seq };
    let record: SyncRecord;
    if (change.kind === "clip" && isRecord(change.clip)) {
      const clip = change.clip as unknown as Clip;
      if (!isSealed(clip.content) || clip.content.keyId !== group.id) return undefined;
      const thumbs =
        clip.type === "image" && clip.blob ? pushedThumbs(change.thumbs, group) : undefined;
      record = {
        kind: "clip",
        id: clip.id,
        versions,
        clip: toClipRecord(clip, group),
        ...(thumbs ? { thumbs } : {}),
      };
    } else if (change.kind === "collection" && isRecord(change.collection)) {
      const collection = change.collection as unknown as Collection;
      record = { kind: "collection", id: collection.id, versions, collection };
    } else {
      return undefined;
    }
    return this.mesh.receivePush(from, {
      origin: from,
      after: seq - 1,
      upTo: seq,
      records: [record],
    });
  }
}
