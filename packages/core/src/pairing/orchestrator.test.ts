// Two orchestrators in one process, pairing through the relay program on loopback and a fake
// local network, with in-memory keys and device records.
import { type ChildProcess, spawn } from "node:child_process";
import { createServer } from "node:net";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  type DeviceIdentity,
  type GroupKey,
} from "../crypto";
import type { Device } from "../records";
import { pairingBaseUrl } from "../relay";
import { PIN_MISMATCH } from "./errors";
import {
  PairingOrchestrator,
  type PairingHost,
  type PairingProgress,
  type PairingStore,
} from "./orchestrator";
import { PairingMailbox, PairingRendezvous } from "./rendezvous";
import { FakeLanNetwork, type FakeLanService } from "./testing";

const buildDir =
  process.env.TARNO_BUILD_DIR ?? new URL("../../../../build", import.meta.url).pathname;

let relay: ChildProcess | null = null;
let base = "";
let downBase = "";

beforeAll(async () => {
  relay = spawn(`${buildDir}/relay`, ["--listen", "127.0.0.1:0", "--threads", "1"], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const address = await new Promise<string>((resolve) =>
    createInterface({ input: relay!.stdout! }).once("line", resolve),
  );
  base = pairingBaseUrl(address);
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as { port: number };
  await new Promise<void>((resolve) => server.close(() => resolve()));
  downBase = `http://127.0.0.1:${port}`;
});

afterAll(() => {
  relay?.kill("SIGTERM");
});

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

class Side {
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
  readonly lan: FakeLanService | null;
  readonly orchestrator: PairingOrchestrator;

  constructor(
    readonly name: string,
    network: FakeLanNetwork | null,
    relayBase: string,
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
        return () => this.resumed++;
      },
      restartSync: (reason) => this.restarts.push(reason),
      refreshDevices: () => undefined,
      deviceName: () => name,
      onGroupAdopted: () => this.adopted++,
    };
    const rendezvous = new PairingRendezvous({
      mailbox: new PairingMailbox(relayBase, undefined, {
        retryDelaysMs: [1, 1],
        pollIntervalMs: 10,
      }),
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

function sides(options: { relay?: "up" | "down"; lan?: boolean } = {}): [Side, Side] {
  const network = options.lan === false ? null : new FakeLanNetwork();
  const relayBase = options.relay === "down" ? downBase : base;
  return [new Side("Desk", network, relayBase), new Side("Laptop", network, relayBase)];
}

async function pairUp(inviter: Side, joiner: Side, leaveCurrentGroup = false) {
  const invited = inviter.outcome();
  const joined = joiner.outcome();
  const start = await inviter.orchestrator.start();
  await joiner.orchestrator.join(`${start.code}-${start.pin}`, { leaveCurrentGroup });
  return { start, inviter: await invited, joiner: await joined };
}

describe("pairing two devices", () => {
  it.each([
    ["over the relay and the local network", { relay: "up" as const }],
    ["over the relay alone", { lan: false }],
  ])("pairs with CODE-PIN %s", async (_name, options) => {
    const [a, b] = sides(options);
    const { start, inviter, joiner } = await pairUp(a, b);
    expect(start.lanOnly).toBe(false);
    expect(start.code).toMatch(/^[0-9A-F]{12}$/);
    expect(start.link).toMatch(new RegExp(`^tarno-pair:[A-Za-z0-9_-]+#${start.pin}$`));
    expect(inviter).toEqual({ phase: "paired", message: "Tarno linux is now paired." });
    expect(joiner).toEqual({ phase: "paired", message: "This device is now paired." });
    expect(b.key).toEqual(a.key);
    expect(a.devices.get(b.id)).toMatchObject({
      name: "Tarno linux",
      publicKey: b.identity.publicKey,
      paired: true,
      online: false,
      isCurrent: false,
      trustState: "trusted",
    });
    expect(b.devices.get(a.id)).toMatchObject({ publicKey: a.identity.publicKey, paired: true });
    expect(a.devices.get(a.id)).toMatchObject({ name: "Desk", isCurrent: true, online: true });
    expect(a.restarts).toEqual(["pairing-invited"]);
    expect(b.restarts).toEqual(["pairing-joined"]);
    expect([a.suspended, a.resumed, b.suspended, b.resumed]).toEqual([1, 1, 1, 1]);
    expect(b.events.map((e) => e.message)).toEqual([
      "Looking up the invite…",
      "Connecting to Tarno linux…",
      "Waiting for the encryption key…",
      "Key verified. Unlocking your clip history…",
      "This device is now paired.",
    ]);
    expect(a.events.map((e) => e.phase)).toEqual([
      "waiting",
      "connecting",
      "connecting",
      "connecting",
      "paired",
    ]);
  });

  it("pairs on the local network alone when the relay is down", async () => {
    const [a, b] = sides({ relay: "down" });
    const { start, inviter, joiner } = await pairUp(a, b);
    expect(start.lanOnly).toBe(true);
    expect([inviter.phase, joiner.phase]).toEqual(["paired", "paired"]);
    expect(b.key).toEqual(a.key);
    expect(a.lan!.running).toBe(false);
  });

  it("keeps the key of a joiner that has other devices; the inviter adopts it", async () => {
    const [a, b] = sides();
    const joinersKey = b.key;
    const inviterKey = a.key;
    b.peer("cccccccccccc", "Tower");
    const { inviter, joiner } = await pairUp(a, b);
    expect([inviter.phase, joiner.phase]).toEqual(["paired", "paired"]);
    expect(a.key).toEqual(joinersKey);
    expect(b.key).toEqual(joinersKey);
    expect(a.installed).toEqual([inviterKey]);
    expect(b.installed).toEqual([]);
    expect(b.devices.get("cccccccccccc")!.trustState).toBe("trusted");
    expect([a.adopted, b.adopted]).toEqual([1, 0]);
  });

  it("leaving the current group adopts the inviter's key and puts former peers in recovery", async () => {
    const [a, b] = sides();
    b.peer("cccccccccccc", "Tower");
    b.peer("dddddddddddd", "Old", { trustState: "revoked" });
    const { inviter, joiner } = await pairUp(a, b, true);
    expect([inviter.phase, joiner.phase]).toEqual(["paired", "paired"]);
    expect(b.key).toEqual(a.key);
    expect(b.devices.get("cccccccccccc")).toMatchObject({
      online: false,
      trustState: "recovery-required",
    });
    expect(b.devices.get("dddddddddddd")!.trustState).toBe("revoked");
    expect(b.adopted).toBe(1);
  });

  it("turns two groups with other members into the group-change error naming the joiner's peers", async () => {
    const [a, b] = sides();
    a.peer("eeeeeeeeeeee", "Phone");
    b.peer("cccccccccccc", "Tower");
    const start = await a.orchestrator.start();
    const error = await b.orchestrator.join(`${start.code}-${start.pin}`).then(
      () => null,
      (e: Error) => e,
    );
    expect(error?.name).toBe("PairingGroupChangeError");
    expect(error?.message).toMatch(/^This device is paired with Tower\. /);
    expect([b.suspended, b.resumed]).toEqual([1, 1]);
    await a.orchestrator.cancel();
  });

  it("cancelling emits nothing and gives the transport back", async () => {
    const [a] = sides();
    await a.orchestrator.start();
    expect(a.events).toEqual([{ phase: "waiting", message: "Waiting for the other device…" }]);
    await a.orchestrator.cancel();
    await a.orchestrator.cancel();
    expect([a.suspended, a.resumed]).toEqual([1, 1]);
    expect(a.lan!.running).toBe(false);
    expect(a.events).toHaveLength(1);
  });

  it("a joiner that fails after verifying the key declines, and the inviter says so", async () => {
    const [a, b] = sides();
    b.failWriteOf = a.id;
    const { inviter, joiner } = await pairUp(a, b);
    expect(joiner).toEqual({ phase: "failed", message: "disk full" });
    expect(inviter).toEqual({
      phase: "failed",
      message: "Tarno linux couldn't finish pairing. Try again on both devices.",
    });
    expect(a.devices.has(b.id)).toBe(false);
  });

  it("a wrong PIN fails at the inviter and the joiner gets no key", async () => {
    const [a, b] = sides();
    const keyOfB = b.key;
    const invited = a.outcome();
    const start = await a.orchestrator.start();
    const wrong = start.pin === "000000" ? "000001" : "000000";
    await b.orchestrator.join(`${start.code}-${wrong}`);
    expect(await invited).toEqual({ phase: "failed", message: PIN_MISMATCH });
    await b.orchestrator.cancel();
    expect(b.key).toBe(keyOfB);
    expect(b.devices.has(a.id)).toBe(false);
    expect(b.events.some((e) => e.phase === "failed" || e.phase === "paired")).toBe(false);
  });
});
