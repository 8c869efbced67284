// A fake local-network core for tests: natives joined on one wire, each frame delivered on a later
// turn of the event loop, and the core's events raised by the test.
import type { LanNative, LanPeerEvent, LanPeerLostEvent, LanSubscription } from "../sync/lan";

type Listener<T> = (value: T) => void;

function listenerSet<T>() {
  const set = new Set<Listener<T>>();
  return {
    add(listener: Listener<T>): LanSubscription {
      set.add(listener);
      return { remove: () => void set.delete(listener) };
    },
    emit(value: T): void {
      for (const listener of [...set]) listener(value);
    },
    get size(): number {
      return set.size;
    },
  };
}

export class FakeLanNative implements LanNative {
  readonly frames = listenerSet<Uint8Array>();
  readonly peerEvents = listenerSet<LanPeerEvent>();
  readonly lostEvents = listenerSet<LanPeerLostEvent>();
  readonly diagnostics = listenerSet<Record<string, unknown>>();
  readonly calls: string[] = [];
  readonly sent: { to: string | null; bytes: Uint8Array }[] = [];
  running = false;
  /** Set to make the next start fail with this error. */
  failStart: Error | null = null;
  /** Answered by `send` instead of delivering; null delivers. */
  sendAnswer: number | null = null;

  constructor(
    readonly deviceId: string,
    private readonly wire: FakeLanWire,
  ) {}

  start(): Promise<unknown> {
    this.calls.push("start");
    if (this.failStart) return Promise.reject(this.failStart);
    this.running = true;
    return Promise.resolve(1);
  }
  stop(): Promise<unknown> {
    this.calls.push("stop");
    this.running = false;
    return Promise.resolve(null);
  }
  setDiscoveryTag(): Promise<unknown> {
    this.calls.push("setDiscoveryTag");
    return Promise.resolve(null);
  }
  broadcast(bytes: Uint8Array): Promise<number> {
    this.sent.push({ to: null, bytes });
    return Promise.resolve(this.wire.deliver(this, null, bytes));
  }
  send(peerId: string, bytes: Uint8Array): Promise<number> {
    this.sent.push({ to: peerId, bytes });
    if (this.sendAnswer !== null) return Promise.resolve(this.sendAnswer);
    return Promise.resolve(this.wire.deliver(this, peerId, bytes));
  }
  onFrame(listener: (bytes: Uint8Array) => void): LanSubscription {
    return this.frames.add(listener);
  }
  onPeer(listener: (event: LanPeerEvent) => void): LanSubscription {
    return this.peerEvents.add(listener);
  }
  onPeerLost(listener: (event: LanPeerLostEvent) => void): LanSubscription {
    return this.lostEvents.add(listener);
  }
  onDiagnostic(listener: (event: Record<string, unknown>) => void): LanSubscription {
    return this.diagnostics.add(listener);
  }
}

/** Natives linked pairwise, as the core links devices that found each other. */
export class FakeLanWire {
  private readonly natives: FakeLanNative[] = [];
  /** Called a turn after each delivered frame, once its receiver had the chance to handle it. */
  onDelivered: (() => void) | null = null;
  private readonly links = new Set<string>();

  native(deviceId: string): FakeLanNative {
    const native = new FakeLanNative(deviceId, this);
    this.natives.push(native);
    return native;
  }

  private key(a: string, b: string): string {
    return a < b ? `${a}|${b}` : `${b}|${a}`;
  }

  /** Links two natives and raises `p2p://peer` on both, each naming the other. */
  link(a: FakeLanNative, b: FakeLanNative, tags: { a?: string; b?: string } = {}): void {
    this.links.add(this.key(a.deviceId, b.deviceId));
    a.peerEvents.emit({ deviceId: b.deviceId, discoveryTag: tags.b ?? "" });
    b.peerEvents.emit({ deviceId: a.deviceId, discoveryTag: tags.a ?? "" });
  }

  unlink(a: FakeLanNative, b: FakeLanNative): void {
    this.links.delete(this.key(a.deviceId, b.deviceId));
  }

  deliver(from: FakeLanNative, to: string | null, bytes: Uint8Array): number {
    const targets = this.natives.filter(
      (n) =>
        n !== from &&
        n.running &&
        (to === null || n.deviceId === to) &&
        this.links.has(this.key(from.deviceId, n.deviceId)),
    );
    for (const target of targets) {
      const copy = bytes.slice();
      setTimeout(() => {
        target.frames.emit(copy);
        setTimeout(() => this.onDelivered?.(), 0);
      }, 0);
    }
    return targets.length;
  }
}
