// Pairing's test fixtures: a stand-in for the core's local-network service (services on one fake
// network connect when they advertise the same tag, and a broadcast reaches the connected ones),
// the relay program on loopback, and a device with in-memory keys and records.
import { createServer } from "node:net";
import {
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  type DeviceIdentity,
  type GroupKey,
} from "../crypto";
import type { Device } from "../records";
import { pairingBaseUrl } from "../relay";
import { startRelayProcess } from "../testing/relayProcess";
import {
  PairingOrchestrator,
  type PairingHost,
  type PairingProgress,
  type PairingStartResult,
  type PairingStore,
} from "./orchestrator";
import {
  PairingMailbox,
  PairingRendezvous,
  type MailboxTiming,
  type PairingLan,
  type PairingLanSubscription,
} from "./rendezvous";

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
  /** Set to hold the answers of start, stop and re-tag until it settles. */
  answerAfter: Promise<void> | null = null;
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
    await this.answerAfter;
    if (this.failStart) throw this.failStart;
    this.running = true;
    this.deviceId = options.deviceId;
    this.tag = options.discoveryTag;
    this.network.reconnect();
    return null;
  }

  async stop(): Promise<unknown> {
    this.calls.push("stop");
    await this.answerAfter;
    this.running = false;
    this.network.reconnect();
    return null;
  }

  async setDiscoveryTag(tag: string): Promise<unknown> {
    this.calls.push(`retag ${tag}`);
    await this.answerAfter;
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

// ---- the relay on loopback -------------------------------------------------------------------

export interface LoopbackRelay {
  /** The pairing base URL. */
  base: string;
  stop(): void;
}

/** Starts `build/relay` (or `$TARNO_BUILD_DIR/relay`) on a free loopback port. */
export async function startLoopbackRelay(): Promise<LoopbackRelay> {
  const relay = await startRelayProcess(1);
  return { base: pairingBaseUrl(relay.address), stop: relay.stop };
}

/** A loopback base URL nobody listens on: a port bound, noted and closed again. */
export async function unusedLoopbackBase(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}

// ---- a device --------------------------------------------------------------------------------

function record(id: string, name: string, extra: Partial<Device> = {}): Device {
  return {
    id,
    name,
    platform: "linux",
    lastSeenAt: "2026-12-01T00:00:00.000Z",
    publicKey: `${id}rest-of-key`,
    paired: true,
    online: true,
    isCurrent: false,
    trustState: "trusted",
    ...extra,
  };
}

/** One device for pairing tests: in-memory keys and records, a host that counts its calls. */
export class PairingSide {
  readonly identity: DeviceIdentity = generateIdentity();
  readonly id = deviceIdOf(this.identity.publicKey);
  key: GroupKey = generateGroupKey();
  readonly installed: GroupKey[] = [];
  readonly devices = new Map<string, Device>();
  readonly events: PairingProgress[] = [];
  readonly restarts: string[] = [];
  suspended = 0;
  resumed = 0;
  adopted = 0;
  failWriteOf: string | null = null;
  /** Set to keep sync's adapter letting go of the network until it settles. */
  suspension: Promise<void> | null = null;
  readonly lan: FakeLanService | null;
  readonly orchestrator: PairingOrchestrator;

  constructor(
    readonly name: string,
    network: FakeLanNetwork | null,
    relayBase: string,
    /** Quick by default so tests do not sit out the product's pauses. */
    timing: Partial<MailboxTiming> = { retryDelaysMs: [1, 1], pollIntervalMs: 10 },
  ) {
    this.lan = network?.service() ?? null;
    const store: PairingStore = {
      identity: () => this.identity,
      groupKey: () => this.key,
      installGroup: (key) => {
        this.installed.push(this.key);
        this.key = key;
      },
      devices: () => [...this.devices.values()],
      writeDevice: (device) => {
        if (device.id === this.failWriteOf) throw new Error("disk full");
        this.devices.set(device.id, device);
      },
    };
    const host: PairingHost = {
      suspendLan: () => {
        this.suspended++;
        const resume = (): number => this.resumed++;
        return this.suspension ? this.suspension.then(() => resume) : resume;
      },
      restartSync: (reason) => this.restarts.push(reason),
      refreshDevices: () => undefined,
      deviceName: () => name,
      onGroupAdopted: () => this.adopted++,
    };
    const rendezvous = new PairingRendezvous({
      mailbox: new PairingMailbox(relayBase, undefined, timing),
      lan: this.lan,
      deviceId: this.id,
      groupKey: () => this.key,
    });
    this.orchestrator = new PairingOrchestrator({
      host,
      store,
      rendezvous,
      platform: "linux",
      // Long enough that a loaded machine never mistakes a slow decline for silence.
      receiptWaitMs: 60_000,
    });
    this.orchestrator.subscribe((progress) => this.events.push(progress));
  }

  /** The first "paired" or "failed" event from now on. */
  outcome(): Promise<PairingProgress> {
    return new Promise((resolve) => {
      const stop = this.orchestrator.subscribe((progress) => {
        if (progress.phase === "paired" || progress.phase === "failed") {
          stop();
          resolve(progress);
        }
      });
    });
  }

  peer(id: string, name: string, extra: Partial<Device> = {}): void {
    this.devices.set(id, record(id, name, extra));
  }
}

/** Pairs two devices with the code and PIN, as a user would type them. */
export async function pairUp(
  inviter: PairingSide,
  joiner: PairingSide,
  leaveCurrentGroup = false,
): Promise<{ start: PairingStartResult; inviter: PairingProgress; joiner: PairingProgress }> {
  const invited = inviter.outcome();
  const joined = joiner.outcome();
  const start = await inviter.orchestrator.start();
  await joiner.orchestrator.join(`${start.code}-${start.pin}`, { leaveCurrentGroup });
  return { start, inviter: await invited, joiner: await joined };
}
