// The rendezvous: the local-network channel over a fake network, the relay's mailbox through
// the relay program itself on loopback, and the combined waits the orchestrator calls.
import { encode } from "@msgpack/msgpack";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { generateGroupKey, deriveDiscoveryTag } from "../crypto";
import { PAIRING_RELAY_UNREACHABLE, type FetchLike } from "../relay";
import {
  LanPairingChannel,
  PairingMailbox,
  PairingRendezvous,
  encodePairingPacket,
  pairingDiscoveryTag,
  slotName,
  type PairingFrame,
} from "./rendezvous";
import {
  FakeLanNetwork,
  startLoopbackRelay,
  unusedLoopbackBase,
  type LoopbackRelay,
} from "./testing";

const FAST = { retryDelaysMs: [1, 1], pollIntervalMs: 10 };
const SESSION = "0a1b2c3d4e5f";

let relay: LoopbackRelay;
let base = "";
let downBase = "";

beforeAll(async () => {
  relay = await startLoopbackRelay();
  base = relay.base;
  downBase = await unusedLoopbackBase();
});

afterAll(() => relay.stop());

function logger(): {
  events: [string, Record<string, unknown>][];
  log: (e: string, c: Record<string, unknown>) => void;
} {
  const events: [string, Record<string, unknown>][] = [];
  return { events, log: (event, context) => events.push([event, context]) };
}

function packet(frame: Record<string, unknown>): Uint8Array {
  return encodePairingPacket(frame as PairingFrame);
}

async function pair(): Promise<{
  net: FakeLanNetwork;
  a: LanPairingChannel;
  b: LanPairingChannel;
  lanA: ReturnType<FakeLanNetwork["service"]>;
  lanB: ReturnType<FakeLanNetwork["service"]>;
  logB: ReturnType<typeof logger>;
}> {
  const net = new FakeLanNetwork();
  const lanA = net.service();
  const lanB = net.service();
  const logB = logger();
  const a = new LanPairingChannel(lanA, SESSION, null);
  const b = new LanPairingChannel(lanB, SESSION.toUpperCase(), null, logB.log);
  await a.start("deviceAAAAAA");
  await b.start("deviceBBBBBB");
  await net.settled();
  return { net, a, b, lanA, lanB, logB };
}

describe("names", () => {
  it("gives each slot of each session its own 24 hex digits, and each session its own tag", () => {
    const names = new Set(
      (["invite", "response", "envelope", "receipt", "declined"] as const).flatMap((kind) => [
        slotName(SESSION, kind),
        slotName("0a1b2c3d4e60", kind),
      ]),
    );
    expect(names.size).toBe(10);
    for (const name of names) expect(name).toMatch(/^[0-9a-f]{24}$/);
    expect(pairingDiscoveryTag(SESSION)).toHaveLength(22);
    expect(pairingDiscoveryTag(SESSION)).not.toBe(pairingDiscoveryTag("0a1b2c3d4e60"));
  });
});

describe("the local-network channel", () => {
  it("hands over a push that came before any wait, without pulling", async () => {
    const { net, a, b, lanB } = await pair();
    a.publish("slot-1", "payload-1");
    await net.settled();
    const pullsBefore = lanB.sent.length;
    expect(await b.wait("slot-1")).toBe("payload-1");
    expect(lanB.sent.length).toBe(pullsBefore);
  });

  it("delivers a repeated push once, and a new payload in the same slot to a later wait", async () => {
    const { net, b, lanB } = await pair();
    const push = (payload: string): Uint8Array =>
      packet({ t: "pair-push", v: 2, discoveryTag: b.tag, slot: "s", payload });
    const first = b.wait("s");
    lanB.deliver(push("one"));
    lanB.deliver(push("one"));
    expect(await first).toBe("one");
    const stop = new AbortController();
    const second = b.wait("s", stop.signal);
    lanB.deliver(push("one"));
    await net.settled();
    stop.abort();
    expect(await second).toBeNull();
    lanB.deliver(push("two"));
    expect(await b.wait("s")).toBe("two");
  });

  it("answers waits made before the other device joined, by greeting and replaying", async () => {
    const net = new FakeLanNetwork();
    const lanA = net.service();
    const lanB = net.service();
    const a = new LanPairingChannel(lanA, SESSION, null);
    const b = new LanPairingChannel(lanB, SESSION, null);
    await b.start("deviceBBBBBB");
    const waits = [b.wait("s"), b.wait("s")];
    await a.start("deviceAAAAAA");
    a.publish("s", "late");
    expect(await Promise.all(waits)).toEqual(["late", "late"]);
  });

  it.each([
    [
      "another session's tag",
      {
        t: "pair-push",
        v: 2,
        discoveryTag: pairingDiscoveryTag("ffffffffffff"),
        slot: "s",
        payload: "x",
      },
      "pair-push",
    ],
    ["version 3", { t: "pair-push", v: 3, slot: "s", payload: "x" }, "pair-push"],
    ["a push without payload", { t: "pair-push", v: 2, slot: "s" }, "pair-push"],
    ["a pull with an empty slot", { t: "pair-pull", v: 2, slot: "" }, "pair-pull"],
    ["an unknown kind", { t: "pair-shove", v: 2, slot: "s" }, "pair-shove"],
  ])("ignores %s", async (_name, frame, t) => {
    const { net, b, lanB, logB } = await pair();
    const stop = new AbortController();
    const wait = b.wait("s", stop.signal);
    lanB.deliver(packet({ discoveryTag: b.tag, ...frame }));
    lanB.deliver(Uint8Array.of(4, 0xc1));
    await net.settled();
    stop.abort();
    expect(await wait).toBeNull();
    const ignored = logB.events.filter(([e]) => e === "pairing.lan.frame.ignored");
    expect(ignored.map(([, c]) => c.t)).toEqual([t, "invalid"]);
    expect(ignored[0]![1].sessionId).toBe(SESSION);
  });

  it("takes the running service's tag, gives the group's back, or stops a service it started", async () => {
    const net = new FakeLanNetwork();
    const running = net.service();
    const group = generateGroupKey();
    await running.start({ deviceId: "d", discoveryTag: deriveDiscoveryTag(group) });
    const borrowed = new LanPairingChannel(running, SESSION, group);
    await borrowed.start("d");
    expect(running.tag).toBe(pairingDiscoveryTag(SESSION));
    await borrowed.stop();
    expect(running.tag).toBe(deriveDiscoveryTag(group));
    expect(running.running).toBe(true);

    const idle = net.service();
    const log = logger();
    const own = new LanPairingChannel(idle, SESSION, group, log.log);
    await own.start("d");
    expect(idle.calls).toEqual([`retag ${own.tag}`, `start ${own.tag}`]);
    expect(log.events.map(([e]) => e)).toContain("pairing.lan.retag.failed");
    await own.stop(false);
    expect(idle.running).toBe(false);
  });

  it("lets go of the service only once its claim of it was answered", async () => {
    const net = new FakeLanNetwork();
    const lan = net.service();
    await lan.start({ deviceId: "d", discoveryTag: "group" });
    let answer!: () => void;
    lan.answerAfter = new Promise((resolve) => (answer = resolve));
    const channel = new LanPairingChannel(lan, SESSION, null);
    const started = channel.start("d");
    const stopped = channel.stop(false);
    await Promise.resolve();
    expect(lan.calls).toEqual(["start group", `retag ${channel.tag}`]);
    answer();
    await Promise.all([started, stopped]);
    expect(lan.calls).toEqual(["start group", `retag ${channel.tag}`, "stop"]);
    expect(lan.running).toBe(false);
  });

  it("fails to start cleanly, and answers pending waits with nothing once stopped", async () => {
    const net = new FakeLanNetwork();
    const lan = net.service();
    lan.failStart = new Error("no network");
    const log = logger();
    const channel = new LanPairingChannel(lan, SESSION, null, log.log);
    await expect(channel.start("d")).rejects.toThrow("no network");
    expect(channel.isStarted).toBe(false);
    expect(lan.calls.at(-1)).toBe("stop");
    expect(log.events.at(-1)).toEqual([
      "pairing.lan.start.failed",
      { sessionId: SESSION, message: "no network" },
    ]);

    const { a } = await pair();
    const pending = a.wait("never");
    await a.stop();
    expect(await pending).toBeNull();
  });
});

describe("the relay's mailbox", () => {
  it("tries three times with waits between, and keeps the last error", async () => {
    let calls = 0;
    const failing: FetchLike = async () => {
      calls++;
      return { ok: true, json: async () => ({ note: `attempt ${calls}` }) };
    };
    const mailbox = new PairingMailbox("https://relay.example", failing, FAST);
    await expect(mailbox.publish("p", "s")).rejects.toThrow("Could not publish pairing code.");
    expect(calls).toBe(3);
  });

  it("polls until the payload arrives", async () => {
    const mailbox = new PairingMailbox(base, undefined, FAST);
    const slot = slotName(SESSION, "response");
    const wait = mailbox.poll(slot);
    await new PairingMailbox(base).publish("late payload", slot);
    expect(await wait).toBe("late payload");
  });

  it("stops polling at its time limit or when aborted", async () => {
    const clock = { now: 0 };
    const lookups: string[] = [];
    const empty: FetchLike = async (url) => {
      lookups.push(url);
      clock.now += 1_000;
      return { ok: false, json: async () => ({}) };
    };
    const mailbox = new PairingMailbox(
      "https://relay.example",
      empty,
      { ...FAST, pollIntervalMs: 0 },
      () => clock.now,
    );
    expect(await mailbox.poll("s")).toBeNull();
    expect(lookups).toHaveLength(300);
    const stop = new AbortController();
    stop.abort();
    expect(await mailbox.poll("s", stop.signal)).toBeNull();
    expect(lookups).toHaveLength(300);
  });
});

describe("the rendezvous", () => {
  function rendezvous(
    relayBase: string | null,
    lan: ReturnType<FakeLanNetwork["service"]> | null,
    log?: (e: string, c: Record<string, unknown>) => void,
  ): PairingRendezvous {
    return new PairingRendezvous({
      mailbox: new PairingMailbox(relayBase, undefined, FAST),
      lan,
      deviceId: "deviceAAAAAA",
      groupKey: () => null,
      log,
    });
  }

  it("publishes on the local network alone when the relay is down, and says so", async () => {
    const net = new FakeLanNetwork();
    const log = logger();
    const r = rendezvous(downBase, net.service(), log.log);
    const channel = r.createChannel(SESSION)!;
    await channel.start("deviceAAAAAA");
    let notices = 0;
    await r.publishSlot("link", slotName(SESSION, "invite"), channel, () => notices++);
    expect(notices).toBe(1);
    expect(log.events.at(-1)).toEqual([
      "pairing.publish.lan_only",
      { slot: slotName(SESSION, "invite"), relayError: PAIRING_RELAY_UNREACHABLE },
    ]);
    await expect(rendezvous(downBase, null).publishSlot("link", "s", null)).rejects.toThrow(
      PAIRING_RELAY_UNREACHABLE,
    );
  });

  it("looks a 6-character code up as typed and a 12-character one under its invite slot", async () => {
    const r = rendezvous(base, null);
    const short = await new PairingMailbox(base).publish("short invite");
    expect(await r.findInvite(short)).toBe("short invite");
    const sid = "abcdef012345";
    await new PairingMailbox(base).publish("long invite", slotName(sid, "invite"));
    expect(await r.findInvite(sid.toUpperCase())).toBe("long invite");
    expect(await r.findInvite("ZZZZZZ")).toBeNull();
  });

  it("finds an invite on the local network while the relay is down, and gives the tag back", async () => {
    const net = new FakeLanNetwork();
    const inviterLan = net.service();
    const inviter = new LanPairingChannel(inviterLan, SESSION, null);
    await inviter.start("deviceBBBBBB");
    inviter.publish(slotName(SESSION, "invite"), "lan invite");
    const joinerLan = net.service();
    const group = generateGroupKey();
    await joinerLan.start({ deviceId: "deviceAAAAAA", discoveryTag: deriveDiscoveryTag(group) });
    const r = new PairingRendezvous({
      mailbox: new PairingMailbox(downBase, undefined, FAST),
      lan: joinerLan,
      deviceId: "deviceAAAAAA",
      groupKey: () => group,
    });
    expect(await r.findInvite(SESSION.toUpperCase())).toBe("lan invite");
    expect(joinerLan.tag).toBe(deriveDiscoveryTag(group));

    // A cancelled join ends its lookup without sitting out the local-network window.
    const cancel = new AbortController();
    const lookup = r.findInvite("0f0f0f0f0f0f", cancel.signal);
    cancel.abort();
    expect(await lookup).toBeNull();
    expect(joinerLan.tag).toBe(deriveDiscoveryTag(group));
  });

  it("waits on the channel and the relay together", async () => {
    const net = new FakeLanNetwork();
    const r = rendezvous(base, net.service());
    const other = new LanPairingChannel(net.service(), SESSION, null);
    r.channel = r.createChannel(SESSION);
    await r.channel!.start("deviceAAAAAA");
    await other.start("deviceBBBBBB");
    const overLan = r.awaitSlot("lan-slot");
    other.publish("lan-slot", "from the network");
    expect(await overLan).toBe("from the network");
    const relaySlot = slotName(SESSION, "envelope");
    const overRelay = r.awaitSlot(relaySlot);
    await new PairingMailbox(base).publish("from the relay", relaySlot);
    expect(await overRelay).toBe("from the relay");
  });

  it("tells a receipt, a decline of the sent envelope and silence apart", async () => {
    const r = rendezvous(base, null);
    const sids = ["111111111111", "222222222222", "333333333333"];
    const mailbox = new PairingMailbox(base);
    await mailbox.publish("receipt", slotName(sids[0]!, "receipt"));
    await r.decline(sids[1]!, "the envelope");
    await mailbox.publish("another envelope", slotName(sids[2]!, "declined"));
    expect(await r.awaitOutcome(sids[0]!, "the envelope", 60_000)).toBe("confirmed");
    expect(await r.awaitOutcome(sids[1]!, "the envelope", 60_000)).toBe("declined");
    expect(await r.awaitOutcome(sids[2]!, "the envelope", 100)).toBe("silent");
  });
});

// The packet layout the core and the other device read: type 4, then the MessagePack map.
describe("pairing packets", () => {
  it("are the byte 4 followed by the frame's MessagePack map", () => {
    const frame = { t: "pair-hello", v: 2, discoveryTag: "tag" } as const;
    expect(encodePairingPacket(frame)).toEqual(Uint8Array.from([4, ...encode(frame)]));
  });
});
