// A stand-in for the core's local-network service, for pairing tests: services on one fake
// network connect when they advertise the same tag, and a broadcast reaches the connected ones.
import type { PairingLan, PairingLanSubscription } from "./rendezvous";

type Listener<T> = (value: T) => void;

function listen<T>(set: Set<Listener<T>>, listener: Listener<T>): PairingLanSubscription {
  set.add(listener);
  return { remove: () => set.delete(listener) };
}

export class FakeLanNetwork {
  readonly services: FakeLanService[] = [];
  private queue: (() => void)[] = [];
  private draining: Promise<void> | null = null;

  service(): FakeLanService {
    const service = new FakeLanService(this);
    this.services.push(service);
    return service;
  }

  /** Runs `work` after the current task, in order, like frames and events crossing the network. */
  later(work: () => void): void {
    this.queue.push(work);
    this.draining ??= this.drain();
  }

  private async drain(): Promise<void> {
    while (this.queue.length > 0) {
      await new Promise<void>((resolve) => setImmediate(resolve));
      const batch = this.queue;
      this.queue = [];
      for (const work of batch) work();
    }
    this.draining = null;
  }

  /** Resolves once everything in flight has arrived. */
  async settled(): Promise<void> {
    while (this.draining) await this.draining;
  }

  /** Connects every pair of running services that advertise the same tag. */
  reconnect(): void {
    for (const a of this.services) {
      for (const b of this.services) {
        if (a === b) continue;
        const same = a.running && b.running && a.tag === b.tag;
        if (same && !a.peers.has(b)) {
          a.peers.add(b);
          const tag = b.tag;
          this.later(() => a.emitPeer(b.deviceId, tag));
        } else if (!same) {
          a.peers.delete(b);
        }
      }
    }
  }
}

export class FakeLanService implements PairingLan {
  running = false;
  tag = "";
  deviceId = "";
  /** Set to make the next `start` fail. */
  failStart: Error | null = null;
  readonly peers = new Set<FakeLanService>();
  /** Every frame this service broadcast. */
  readonly sent: Uint8Array[] = [];
  readonly calls: string[] = [];
  private readonly frames = new Set<Listener<Uint8Array>>();
  private readonly peerListeners = new Set<Listener<{ deviceId: string; discoveryTag: string }>>();
  private readonly diagnostics = new Set<Listener<Record<string, unknown>>>();

  constructor(private readonly network: FakeLanNetwork) {}

  async start(options: { deviceId: string; discoveryTag: string }): Promise<unknown> {
    this.calls.push(`start ${options.discoveryTag}`);
    if (this.failStart) throw this.failStart;
    this.running = true;
    this.deviceId = options.deviceId;
    this.tag = options.discoveryTag;
    this.network.reconnect();
    return null;
  }

  async stop(): Promise<unknown> {
    this.calls.push("stop");
    this.running = false;
    this.network.reconnect();
    return null;
  }

  async setDiscoveryTag(tag: string): Promise<unknown> {
    this.calls.push(`retag ${tag}`);
    if (!this.running) throw new Error("local network service is not running");
    this.tag = tag;
    this.network.reconnect();
    return null;
  }

  async broadcast(bytes: Uint8Array): Promise<number> {
    if (!this.running) return 0;
    this.sent.push(bytes);
    for (const peer of this.peers) this.network.later(() => peer.deliver(bytes));
    return this.peers.size;
  }

  onFrame(listener: Listener<Uint8Array>): PairingLanSubscription {
    return listen(this.frames, listener);
  }

  onPeer(listener: Listener<{ deviceId: string; discoveryTag: string }>): PairingLanSubscription {
    return listen(this.peerListeners, listener);
  }

  onDiagnostic(listener: Listener<Record<string, unknown>>): PairingLanSubscription {
    return listen(this.diagnostics, listener);
  }

  /** Hands bytes to the frame listeners as if a peer had sent them. */
  deliver(bytes: Uint8Array): void {
    if (!this.running) return;
    for (const listener of [...this.frames]) listener(bytes);
  }

  emitPeer(deviceId: string, discoveryTag: string): void {
    if (!this.running) return;
    for (const listener of [...this.peerListeners]) listener({ deviceId, discoveryTag });
  }
}
