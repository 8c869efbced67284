// The pages' side of the local network: the packets a peer link carries, the signed hello by
// which two devices prove they share the group key, and the transport that keeps the set of live
// peers (hello first, a ping every 10 s, gone after 30 s of silence) for the mesh node's "lan"
// route. The core only moves opaque frames; everything here is platform-free behind `LanNative`.
import { Decoder, Encoder } from "@msgpack/msgpack";
import { utf8Bytes } from "../crypto/bytes";
import {
  buildHello,
  deriveDiscoveryTag,
  verifyHello,
  type DeviceIdentity,
  type GroupKey,
  type LanHello,
} from "../crypto/keys";

export type { LanHello };

export const LAN_PING_INTERVAL_MS = 10_000;
export const LAN_SILENCE_MS = 30_000;
export const LAN_HELLO_REANSWER_MS = 10_000;
export const LAN_DISCOVERY_RESTART_COOLDOWN_MS = 3_000;
export const LAN_ID_ERROR = "device ids must be 1-255 bytes";

const DATA = 1;
const PING = 2;
const HELLO = 3;
const PAIRING = 4;
// Type 5 belongs to file transfers: the core never hands such frames to the pages.

export type LanPacket =
  | { t: "data"; from: string; to: string; payload: Uint8Array }
  | { t: "ping"; from: string }
  | { t: "hello"; hello: LanHello }
  | { t: "pairing"; frame: unknown };

export type LanDropReason = "socket_lost" | "stopped" | "write_failed" | "silent";

const HELLO_KEYS = [
  "t",
  "v",
  "deviceId",
  "publicKey",
  "discoveryTag",
  "nonce",
  "signature",
  "proof",
] as const;

const encoder = new Encoder({ ignoreUndefined: true, sortKeys: false });
const decoder = new Decoder();
const lenientText = new TextDecoder("utf-8", { fatal: false });

function idBytes(id: string): Uint8Array {
  const bytes = utf8Bytes(id);
  if (bytes.length < 1 || bytes.length > 255) throw new Error(LAN_ID_ERROR);
  return bytes;
}

function withType(type: number, ...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(1 + parts.reduce((n, p) => n + p.length, 0));
  out[0] = type;
  let at = 1;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** The hello in its fixed key order, whatever order the object was built in. */
function orderedHello(hello: LanHello): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of HELLO_KEYS) out[key] = hello[key];
  return out;
}

export function encodeLanPacket(packet: LanPacket): Uint8Array {
  switch (packet.t) {
    case "data": {
      const from = idBytes(packet.from);
      const to = idBytes(packet.to);
      return withType(
        DATA,
        Uint8Array.of(from.length),
        from,
        Uint8Array.of(to.length),
        to,
        packet.payload,
      );
    }
    case "ping": {
      const from = idBytes(packet.from);
      return withType(PING, Uint8Array.of(from.length), from);
    }
    case "hello":
      return withType(HELLO, encoder.encode(orderedHello(packet.hello)));
    case "pairing":
      return withType(PAIRING, encoder.encode(packet.frame));
  }
}

function isHello(value: unknown): value is LanHello {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  return (
    v.t === "hello" &&
    v.v === 1 &&
    ["deviceId", "publicKey", "discoveryTag", "nonce", "signature", "proof"].every(
      (key) => typeof v[key] === "string",
    )
  );
}

/** The packet a frame holds, or nothing for an empty, unknown or malformed one. */
export function decodeLanPacket(bytes: Uint8Array): LanPacket | undefined {
  try {
    if (bytes.length === 0) return undefined;
    switch (bytes[0]) {
      case DATA: {
        if (bytes.length < 2) return undefined;
        const f = bytes[1]!;
        if (f === 0 || bytes.length < 2 + f + 1) return undefined;
        const t = bytes[2 + f]!;
        const start = 3 + f;
        if (t === 0 || bytes.length < start + t) return undefined;
        return {
          t: "data",
          from: lenientText.decode(bytes.subarray(2, 2 + f)),
          to: lenientText.decode(bytes.subarray(start, start + t)),
          payload: bytes.slice(start + t),
        };
      }
      case PING: {
        if (bytes.length < 2) return undefined;
        const f = bytes[1]!;
        if (f === 0 || bytes.length !== 2 + f) return undefined;
        return { t: "ping", from: lenientText.decode(bytes.subarray(2)) };
      }
      case HELLO: {
        const hello = decoder.decode(bytes.subarray(1));
        return isHello(hello) ? { t: "hello", hello } : undefined;
      }
      case PAIRING:
        return { t: "pairing", frame: decoder.decode(bytes.subarray(1)) };
      default:
        return undefined;
    }
  } catch {
    return undefined;
  }
}

/** The tag the core announces and compares; it depends on the group key alone. */
export function lanDiscoveryTag(group: GroupKey): string {
  return deriveDiscoveryTag(group);
}

export function buildLanHello(identity: DeviceIdentity, group: GroupKey, nonce?: string): LanHello {
  return nonce === undefined ? buildHello(identity, group) : buildHello(identity, group, nonce);
}

export function verifyLanHello(group: GroupKey, hello: unknown): boolean {
  return verifyHello(group, hello);
}

// ---- the native side ---------------------------------------------------------------------------

export interface LanSubscription {
  remove(): void;
}

export interface LanPeerEvent {
  deviceId: string;
  discoveryTag: string;
}

export interface LanPeerLostEvent {
  deviceId: string;
  remainingPeers: number;
}

/** What the transport needs of the core's local-network service (the page's `LanBridge`). */
export interface LanNative {
  start(options: { deviceId: string; discoveryTag: string }): Promise<unknown>;
  stop(): Promise<unknown>;
  setDiscoveryTag?(tag: string): Promise<unknown>;
  broadcast(bytes: Uint8Array): Promise<number>;
  send(peerId: string, bytes: Uint8Array): Promise<number>;
  onFrame(listener: (bytes: Uint8Array) => void): LanSubscription;
  onPeer(listener: (event: LanPeerEvent) => void): LanSubscription;
  onPeerLost(listener: (event: LanPeerLostEvent) => void): LanSubscription;
  onDiagnostic(listener: (event: Record<string, unknown>) => void): LanSubscription;
}

export interface LanTransportOptions {
  native: LanNative;
  identity: DeviceIdentity;
  deviceId: string;
  group: () => GroupKey;
  onPeerUp?: (peerId: string, publicKey: string) => void;
  onPeerDown?: (peerId: string) => void;
  onFrame?: (peerId: string, payload: Uint8Array) => void;
  onDebug?: (event: string, context?: Record<string, unknown>) => void;
  discoveryRestartCooldownMs?: number;
  now?: () => number;
}

export class LanTransport {
  private started = false;
  private readonly peers = new Map<string, number>();
  private subscriptions: LanSubscription[] = [];
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private discoveryBuiltAt = 0;
  private helloSentAt = Number.NEGATIVE_INFINITY;
  private nativeCalls: Promise<void> = Promise.resolve();

  constructor(private readonly options: LanTransportOptions) {}

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  private debug(event: string, context?: Record<string, unknown>): void {
    try {
      this.options.onDebug?.(event, context);
    } catch {
      // A logger's failure never stops the transport.
    }
  }

  get tag(): string {
    return lanDiscoveryTag(this.options.group());
  }

  get isStarted(): boolean {
    return this.started;
  }

  get connectedPeers(): string[] {
    return [...this.peers.keys()];
  }

  /**
   * Settles once every start and stop sent to the service so far has answered: the core runs
   * them in any order, so whoever claims the service next waits for this.
   */
  get settled(): Promise<void> {
    return this.nativeCalls;
  }

  private track(call: Promise<unknown>): Promise<unknown> {
    const before = this.nativeCalls;
    this.nativeCalls = call.then(
      () => before,
      () => before,
    );
    return call;
  }

  async start(): Promise<void> {
    if (this.started) return;
    this.started = true;
    const native = this.options.native;
    this.subscriptions = [
      native.onFrame((bytes) => this.handleFrame(bytes)),
      native.onPeer((event) => {
        if (!this.started) return;
        if (event.discoveryTag !== "" && event.discoveryTag !== this.tag) return;
        void this.sendHello();
      }),
      native.onPeerLost((event) => {
        if (!this.started) return;
        if (event.deviceId !== "") this.dropPeer(event.deviceId, "socket_lost");
        else if (event.remainingPeers === 0) {
          for (const peer of [...this.peers.keys()]) this.dropPeer(peer, "socket_lost");
        }
      }),
      native.onDiagnostic((event) => this.debug("lan.native.diagnostic", { ...event })),
    ];
    try {
      await this.track(native.start({ deviceId: this.options.deviceId, discoveryTag: this.tag }));
    } catch (error) {
      this.stop();
      throw error;
    }
    if (!this.started) return;
    this.discoveryBuiltAt = this.now();
    this.pingTimer = setInterval(() => this.tick(), LAN_PING_INTERVAL_MS);
  }

  stop(): void {
    if (!this.started) return;
    this.started = false;
    for (const subscription of this.subscriptions.splice(0)) subscription.remove();
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
    for (const peer of [...this.peers.keys()]) this.dropPeer(peer, "stopped");
    void this.track(this.options.native.stop()).catch(() => undefined);
  }

  async sendHello(): Promise<void> {
    if (!this.started) return;
    this.helloSentAt = this.now();
    const hello = buildLanHello(this.options.identity, this.options.group());
    await this.broadcast({ t: "hello", hello });
  }

  async broadcast(packet: LanPacket): Promise<number> {
    try {
      return await this.options.native.broadcast(encodeLanPacket(packet));
    } catch {
      return 0;
    }
  }

  send(peerId: string, payload: Uint8Array): boolean {
    if (!this.started || !this.peers.has(peerId)) return false;
    const bytes = encodeLanPacket({ t: "data", from: this.options.deviceId, to: peerId, payload });
    void this.options.native.send(peerId, bytes).then(
      (count) => {
        if (count === 0) this.dropPeer(peerId, "write_failed");
      },
      () => this.dropPeer(peerId, "write_failed"),
    );
    return true;
  }

  dropPeer(peerId: string, reason: LanDropReason): void {
    if (!this.peers.delete(peerId)) return;
    this.debug("lan.peer.down", { peerId, reason });
    this.options.onPeerDown?.(peerId);
  }

  async wake({ networkChanged = false }: { networkChanged?: boolean } = {}): Promise<void> {
    if (!this.started) return;
    if (this.peers.size > 0) {
      await this.sendHello();
      return;
    }
    const sinceMs = this.now() - this.discoveryBuiltAt;
    const cooldown = Math.max(
      this.options.discoveryRestartCooldownMs ?? 0,
      LAN_DISCOVERY_RESTART_COOLDOWN_MS,
    );
    if (!networkChanged && sinceMs < cooldown) {
      this.debug("lan.wake.discovery_restart_skipped", { sinceMs });
      return;
    }
    this.debug("lan.wake.discovery_restart", { networkChanged });
    this.discoveryBuiltAt = this.now();
    const native = this.options.native;
    if (native.setDiscoveryTag) {
      await native.setDiscoveryTag(this.tag);
    } else {
      await native.stop();
      await native.start({ deviceId: this.options.deviceId, discoveryTag: this.tag });
    }
  }

  private tick(): void {
    if (!this.started) return;
    const now = this.now();
    for (const [peer, heard] of [...this.peers]) {
      if (now - heard > LAN_SILENCE_MS) this.dropPeer(peer, "silent");
    }
    if (this.peers.size > 0) void this.broadcast({ t: "ping", from: this.options.deviceId });
  }

  private handleFrame(bytes: Uint8Array): void {
    if (!this.started) return;
    const packet = decodeLanPacket(bytes);
    if (!packet) return;
    const own = this.options.deviceId;
    switch (packet.t) {
      case "hello": {
        const hello = packet.hello;
        if (hello.deviceId === own) return;
        if (!verifyLanHello(this.options.group(), hello)) {
          this.debug("lan.hello.rejected", { peerId: hello.deviceId });
          return;
        }
        const known = this.peers.has(hello.deviceId);
        this.peers.set(hello.deviceId, this.now());
        if (!known) {
          this.debug("lan.peer.up", { peerId: hello.deviceId });
          void this.sendHello();
          this.options.onPeerUp?.(hello.deviceId, hello.publicKey);
        } else if (this.now() - this.helloSentAt >= LAN_HELLO_REANSWER_MS) {
          this.debug("lan.hello.reanswer", { peerId: hello.deviceId });
          void this.sendHello();
        }
        return;
      }
      case "ping":
        if (this.peers.has(packet.from)) this.peers.set(packet.from, this.now());
        else void this.sendHello();
        return;
      case "data":
        if (packet.to !== own) return;
        if (!this.peers.has(packet.from)) {
          void this.sendHello();
          return;
        }
        this.peers.set(packet.from, this.now());
        this.options.onFrame?.(packet.from, packet.payload);
        return;
      case "pairing":
        return;
    }
  }
}
