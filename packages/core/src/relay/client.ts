// The relay client: the hello, challenge and auth of each connection, the roster and envelopes the
// relay passes on, the connection's status, and the heartbeat that finds a dead connection.
import { signText } from "../crypto/keys";
import { WIRE_LABELS } from "../crypto/labels";
import type { DeviceIdentity } from "../crypto/keys";
import type { RelayDiagnostics } from "./socket";

export const RELAY_PROTOCOL_VERSION = 3;
export const HEARTBEAT_CHECK_MS = 10_000;
export const HEARTBEAT_SILENCE_MS = 30_000;
export const PONG_WAIT_MS = 10_000;
export const PROBE_MS = 2_000;

export type RelayStatus =
  | "connecting"
  | "ready"
  | "offline"
  | "error"
  | "update-required"
  | "auth-failed"
  | "device-unpaired";

const TERMINAL: ReadonlySet<RelayStatus> = new Set([
  "update-required",
  "auth-failed",
  "device-unpaired",
]);

export function isTerminalRelayStatus(status: RelayStatus): boolean {
  return TERMINAL.has(status);
}

export interface RelayPresenceDevice {
  deviceId: string;
  publicKey?: string;
  name: string;
  platform: string;
  online: boolean;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: false });

/** A binary frame: the id's length in one byte, the id in UTF-8, the payload. */
export function encodeRelayEnvelope(peerId: string, payload: Uint8Array): Uint8Array {
  const id = encoder.encode(peerId);
  if (id.length < 1 || id.length > 255) throw new Error("peer id must be 1-255 bytes");
  const out = new Uint8Array(1 + id.length + payload.length);
  out[0] = id.length;
  out.set(id, 1);
  out.set(payload, 1 + id.length);
  return out;
}

/** The id and payload of a received frame; nothing for an empty or truncated one. */
export function decodeRelayEnvelope(
  frame: Uint8Array,
): { peerId: string; payload: Uint8Array } | null {
  if (frame.length === 0) return null;
  const n = frame[0]!;
  if (n === 0 || frame.length < 1 + n) return null;
  return { peerId: decoder.decode(frame.subarray(1, 1 + n)), payload: frame.subarray(1 + n) };
}

/** What the client needs of the socket (the relay socket, or a double in tests). */
export interface RelaySocketPort {
  onOpen(handler: () => void): void;
  onClose(handler: () => void): void;
  onText(handler: (text: string) => void): void;
  onBinary(handler: (bytes: Uint8Array) => void): void;
  send(data: string | Uint8Array): boolean;
  wake(): void;
  reconnect(reason: string): void;
  close(): void;
}

export interface RelayClientOptions {
  socket: RelaySocketPort;
  identity: DeviceIdentity;
  deviceId: string;
  groupTag: () => string;
  deviceName: string;
  platform: string;
  onStatus?: (status: RelayStatus) => void;
  onPresence?: (devices: RelayPresenceDevice[], legacyDevices: number) => void;
  onPeerGone?: (deviceId: string) => void;
  onPush?: (delta: unknown) => void;
  onUnpaired?: (deviceId: string) => void;
  onFrame?: (peerId: string, payload: Uint8Array) => void;
  diagnostics?: RelayDiagnostics;
  now?: () => number;
  /** False for a socket that cannot reconnect; the heartbeat then never runs. */
  canReconnect?: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function presenceDevices(value: unknown): RelayPresenceDevice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (d): d is RelayPresenceDevice => isRecord(d) && typeof d.deviceId === "string",
  );
}

export class RelayClient {
  private statusValue: RelayStatus = "connecting";
  private ready = false;
  private stopped = false;
  private canPing = false;
  private lastHeard = 0;
  private pongDeadline = 0;
  private heartbeatTimer: ReturnType<typeof setInterval> | null = null;
  private probeTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly now: () => number;
  private readonly diagnostics: RelayDiagnostics;
  private readonly canReconnect: boolean;

  constructor(private readonly options: RelayClientOptions) {
    this.now = options.now ?? Date.now;
    this.diagnostics = options.diagnostics ?? (() => {});
    this.canReconnect = options.canReconnect ?? true;
    const socket = options.socket;
    socket.onOpen(() => this.handleOpen());
    socket.onClose(() => this.handleClose());
    socket.onText((text) => this.handleText(text));
    socket.onBinary((bytes) => this.handleBinary(bytes));
  }

  get status(): RelayStatus {
    return this.statusValue;
  }

  get isReady(): boolean {
    return this.ready;
  }

  /** True when handed to the socket; false before "ready" or when the socket refused. */
  send(peerId: string, payload: Uint8Array): boolean {
    const frame = encodeRelayEnvelope(peerId, payload);
    if (!this.ready) return false;
    return this.options.socket.send(frame);
  }

  unpair(): void {
    this.sendJson({ t: "unpair", deviceId: this.options.deviceId });
  }

  wake({ networkChanged = false }: { networkChanged?: boolean } = {}): void {
    if (this.stopped || isTerminalRelayStatus(this.statusValue)) return;
    if (networkChanged && this.ready && this.canReconnect) {
      this.replaceConnection("network_changed");
    } else if (this.ready && this.canPing && this.canReconnect) {
      this.probe();
    } else {
      this.options.socket.wake();
    }
  }

  stop(): void {
    this.stopped = true;
    this.ready = false;
    this.stopHeartbeat();
    this.options.socket.close();
  }

  private setStatus(status: RelayStatus): void {
    if (isTerminalRelayStatus(this.statusValue) && !isTerminalRelayStatus(status)) return;
    if (this.statusValue === status) return;
    this.statusValue = status;
    this.options.onStatus?.(status);
  }

  private sendJson(message: Record<string, unknown>): boolean {
    return this.options.socket.send(JSON.stringify(message));
  }

  private handleOpen(): void {
    if (this.stopped) return;
    this.setStatus("connecting");
    const { identity, deviceId, deviceName, platform } = this.options;
    this.sendJson({
      t: "hello",
      protocolVersion: RELAY_PROTOCOL_VERSION,
      deviceId,
      publicKey: identity.publicKey,
      groupTag: this.options.groupTag(),
      deviceName,
      platform,
    });
  }

  private handleClose(): void {
    const wasReady = this.ready;
    this.ready = false;
    this.stopHeartbeat();
    if (wasReady) this.options.onPresence?.([], 0);
    if (!this.stopped) this.setStatus("offline");
  }

  private heard(): void {
    this.lastHeard = this.now();
    this.pongDeadline = 0;
  }

  private handleBinary(bytes: Uint8Array): void {
    this.heard();
    const envelope = decodeRelayEnvelope(bytes);
    if (envelope) this.options.onFrame?.(envelope.peerId, envelope.payload);
  }

  private handleText(text: string): void {
    this.heard();
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    if (!isRecord(message)) return;
    switch (message.t) {
      case "challenge": {
        if (typeof message.nonce !== "string") return;
        // The label first: the identity key never signs a text of the relay's choosing.
        const signature = signText(
          this.options.identity.privateKey,
          `${WIRE_LABELS.relayAuth}${message.nonce}`,
        );
        this.sendJson({ t: "auth", signature });
        return;
      }
      case "ready": {
        this.ready = true;
        this.canPing = Array.isArray(message.features) && message.features.includes("ping");
        this.startHeartbeat();
        this.setStatus("ready");
        this.diagnostics("relay.ready", {
          deviceCount: message.deviceCount,
          canPing: this.canPing,
        });
        return;
      }
      case "pong":
        return;
      case "presence": {
        const own = this.options.deviceId;
        const devices = presenceDevices(message.devices).filter((d) => d.deviceId !== own);
        const legacy = typeof message.legacyDevices === "number" ? message.legacyDevices : 0;
        this.options.onPresence?.(devices, legacy);
        return;
      }
      case "peer-gone":
        if (typeof message.deviceId === "string") this.options.onPeerGone?.(message.deviceId);
        return;
      case "push":
        this.options.onPush?.(message.delta);
        return;
      case "unpaired": {
        if (typeof message.deviceId !== "string") return;
        if (message.deviceId === this.options.deviceId) this.setStatus("device-unpaired");
        this.options.onUnpaired?.(message.deviceId);
        return;
      }
      case "error": {
        const code = message.code;
        this.diagnostics("relay.error", { code });
        if (code === "upgrade-required") this.setStatus("update-required");
        else if (code === "auth-failed") this.setStatus("auth-failed");
        else this.setStatus("error");
        return;
      }
      default:
        return;
    }
  }

  private startHeartbeat(): void {
    this.stopHeartbeat();
    if (!this.canPing || !this.canReconnect) return;
    this.lastHeard = this.now();
    this.pongDeadline = 0;
    this.heartbeatTimer = setInterval(() => this.checkAlive(), HEARTBEAT_CHECK_MS);
  }

  private stopHeartbeat(): void {
    if (this.heartbeatTimer !== null) clearInterval(this.heartbeatTimer);
    if (this.probeTimer !== null) clearTimeout(this.probeTimer);
    this.heartbeatTimer = null;
    this.probeTimer = null;
    this.pongDeadline = 0;
  }

  private checkAlive(): void {
    if (!this.ready || this.stopped) return;
    const now = this.now();
    if (this.pongDeadline !== 0 && now >= this.pongDeadline) {
      this.diagnostics("relay.heartbeat.dead", { silentMs: now - this.lastHeard });
      this.replaceConnection("heartbeat");
      return;
    }
    if (this.pongDeadline === 0 && now - this.lastHeard >= HEARTBEAT_SILENCE_MS) {
      this.pongDeadline = now + PONG_WAIT_MS;
      this.sendJson({ t: "ping" });
    }
  }

  private probe(): void {
    const deadline = this.now() + PROBE_MS;
    if (this.pongDeadline !== 0 && this.pongDeadline <= deadline) return;
    this.pongDeadline = deadline;
    this.sendJson({ t: "ping" });
    if (this.probeTimer !== null) clearTimeout(this.probeTimer);
    this.probeTimer = setTimeout(() => {
      this.probeTimer = null;
      this.checkAlive();
    }, PROBE_MS);
  }

  private replaceConnection(reason: string): void {
    this.handleClose();
    this.options.socket.reconnect(reason);
  }
}
