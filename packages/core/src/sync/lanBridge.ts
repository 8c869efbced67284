// The one object through which a page reaches the core's local-network service: its commands,
// its three events and the frame channel. Frames go out as raw request bodies and come back as
// channel bytes. The port supplies the page's bridge (or, in tests, a core of their own); outside
// the desktop host the bridge calls nothing.
import type { LanNative, LanPeerEvent, LanPeerLostEvent, LanSubscription } from "./lan";

/** How the bridge reaches one core. */
export interface LanPort {
  /** False outside the desktop host: then no command is called and no event subscribed. */
  readonly desktop: boolean;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  invokeRaw(
    command: "send_p2p_frame" | "broadcast_p2p_frame",
    bytes: Uint8Array,
    headers: Readonly<Record<string, string>>,
  ): Promise<unknown>;
  /** Resolves with the function that ends the subscription once the listener is registered. */
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  /** Calls `subscribe_p2p_frames` with a new channel whose messages go to `deliver`. */
  subscribeFrames(deliver: (message: unknown) => void): Promise<void>;
}

function record(payload: unknown): Record<string, unknown> {
  return typeof payload === "object" && payload !== null && !Array.isArray(payload)
    ? (payload as Record<string, unknown>)
    : {};
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function countOf(reply: unknown): number {
  return typeof reply === "number" && Number.isFinite(reply) && reply > 0 ? reply : 0;
}

/** The bytes of a channel message, whatever buffer type the bridge handed over. */
function bytesOf(message: unknown): Uint8Array | null {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (ArrayBuffer.isView(message)) {
    return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  }
  if (Array.isArray(message) && message.every((b) => Number.isInteger(b))) {
    return Uint8Array.from(message as number[]);
  }
  return null;
}

export class LanBridge implements LanNative {
  private readonly frameListeners = new Set<(bytes: Uint8Array) => void>();
  private frameSubscription: Promise<void> | null = null;

  constructor(private readonly port: LanPort) {}

  async start(options: { deviceId: string; discoveryTag: string }): Promise<unknown> {
    if (!this.port.desktop) return undefined;
    return this.port.invoke("start_p2p_sync", {
      deviceId: options.deviceId,
      discoveryTag: options.discoveryTag,
    });
  }

  async stop(): Promise<unknown> {
    if (!this.port.desktop) return undefined;
    return this.port.invoke("stop_p2p_sync", {});
  }

  async setDiscoveryTag(tag: string): Promise<unknown> {
    if (!this.port.desktop) return undefined;
    return this.port.invoke("set_p2p_discovery_tag", { discoveryTag: tag });
  }

  async broadcast(bytes: Uint8Array): Promise<number> {
    if (!this.port.desktop) return 0;
    return countOf(await this.port.invokeRaw("broadcast_p2p_frame", bytes, {}));
  }

  async send(peerId: string, bytes: Uint8Array): Promise<number> {
    if (!this.port.desktop) return 0;
    return countOf(await this.port.invokeRaw("send_p2p_frame", bytes, { "tarno-peer-id": peerId }));
  }

  onFrame(listener: (bytes: Uint8Array) => void): LanSubscription {
    this.frameListeners.add(listener);
    if (this.port.desktop && this.frameSubscription === null) {
      const made = this.port.subscribeFrames((message) => {
        const bytes = bytesOf(message);
        if (!bytes) return;
        for (const each of [...this.frameListeners]) {
          try {
            each(bytes);
          } catch {
            // One listener's failure leaves the frame to the others.
          }
        }
      });
      this.frameSubscription = made;
      // A failed subscription is tried again by the next listener.
      made.catch(() => {
        if (this.frameSubscription === made) this.frameSubscription = null;
      });
    }
    return { remove: () => void this.frameListeners.delete(listener) };
  }

  onPeer(listener: (event: LanPeerEvent) => void): LanSubscription {
    return this.subscribe("p2p://peer", (payload) => {
      const p = record(payload);
      listener({ deviceId: text(p.deviceId), discoveryTag: text(p.discoveryTag) });
    });
  }

  onPeerLost(listener: (event: LanPeerLostEvent) => void): LanSubscription {
    return this.subscribe("p2p://peer-lost", (payload) => {
      const p = record(payload);
      const n = p.remainingPeers;
      const remainingPeers = typeof n === "number" && Number.isFinite(n) ? Math.max(0, n) : 0;
      listener({ deviceId: text(p.deviceId), remainingPeers });
    });
  }

  onDiagnostic(listener: (event: Record<string, unknown>) => void): LanSubscription {
    return this.subscribe("p2p://diagnostic", (payload) => listener(record(payload)));
  }

  /** Registration is asynchronous; a removal before it completes undoes it once it does. */
  private subscribe(event: string, handler: (payload: unknown) => void): LanSubscription {
    if (!this.port.desktop) return { remove: () => undefined };
    let removed = false;
    let unlisten: (() => void) | null = null;
    void this.port
      .listen(event, (payload) => {
        if (!removed) handler(payload);
      })
      .then(
        (undo) => {
          if (removed) undo();
          else unlisten = undo;
        },
        () => undefined,
      );
    return {
      remove: () => {
        removed = true;
        unlisten?.();
        unlisten = null;
      },
    };
  }
}
