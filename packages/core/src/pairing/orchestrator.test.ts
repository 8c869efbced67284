// Two orchestrators in one process, pairing through the relay program on loopback and a fake
// local network, with in-memory keys and device records.
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { PIN_MISMATCH } from "./errors";
import {
  FakeLanNetwork,
  PairingSide,
  pairUp,
  startLoopbackRelay,
  unusedLoopbackBase,
  type LoopbackRelay,
} from "./testing";

let relay: LoopbackRelay;
let base = "";
let downBase = "";

// A relay of its own for each case: the mailbox takes only so many posts a minute from one address.
beforeEach(async () => {
  relay = await startLoopbackRelay();
  base = relay.base;
});

afterEach(() => relay.stop());

beforeAll(async () => {
  downBase = await unusedLoopbackBase();
});

function sides(options: { relay?: "up" | "down"; lan?: boolean } = {}): [PairingSide, PairingSide] {
  const network = options.lan === false ? null : new FakeLanNetwork();
  const relayBase = options.relay === "down" ? downBase : base;
  return [
    new PairingSide("Desk", network, relayBase),
    new PairingSide("Laptop", network, relayBase),
  ];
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

  it("a cancel while sync still lets go of the network ends the set-up and gives the network back", async () => {
    const [a] = sides();
    let letGo!: () => void;
    a.suspension = new Promise((resolve) => (letGo = resolve));
    const started = a.orchestrator.start().then(
      () => null,
      (e: Error) => e,
    );
    while (a.suspended === 0) await new Promise((resolve) => setImmediate(resolve));
    await a.orchestrator.cancel();
    letGo();
    expect((await started)?.name).toBe("AbortError");
    expect([a.suspended, a.resumed]).toEqual([1, 1]);
    expect(a.lan!.calls).toEqual([]);
    expect(a.events).toEqual([]);
  });

  it("a cancel followed at once by a start leaves the new attempt running", async () => {
    const [a, b] = sides();
    await a.orchestrator.start();
    const cancelled = a.orchestrator.cancel();
    const invited = a.outcome();
    const joined = b.outcome();
    const start = await a.orchestrator.start();
    await cancelled;
    // The new attempt still holds the network the first one borrowed.
    expect([a.suspended, a.resumed]).toEqual([1, 0]);
    await b.orchestrator.join(`${start.code}-${start.pin}`);
    expect([(await invited).phase, (await joined).phase]).toEqual(["paired", "paired"]);
    expect([a.suspended, a.resumed]).toEqual([1, 1]);
  });

  it("of two starts in a row only the second lives", async () => {
    const [a, b] = sides();
    const first = a.orchestrator.start().then(
      () => null,
      (e: Error) => e,
    );
    const invited = a.outcome();
    const joined = b.outcome();
    const second = await a.orchestrator.start();
    expect((await first)?.name).toBe("AbortError");
    expect(a.events).toEqual([{ phase: "waiting", message: "Waiting for the other device…" }]);
    await b.orchestrator.join(`${second.code}-${second.pin}`);
    expect([(await invited).phase, (await joined).phase]).toEqual(["paired", "paired"]);
    expect([a.suspended, a.resumed]).toEqual([1, 1]);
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
