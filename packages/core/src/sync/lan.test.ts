// The pages' local-network transport over a fake wire: packets and their refusals, the hello and
// its pinned bytes, peers that exist only after a verified hello, silence, losses and wake.
import { readFileSync } from "node:fs";
import { ed25519 } from "@noble/curves/ed25519.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { encodeBase64 } from "../crypto/base64";
import { deviceIdOf, generateGroupKey, generateIdentity, type GroupKey } from "../crypto/keys";
import { FakeLanWire, type FakeLanNative } from "../testing/lanWire";
import {
  LAN_ID_ERROR,
  LanTransport,
  buildLanHello,
  decodeLanPacket,
  encodeLanPacket,
  lanDiscoveryTag,
  verifyLanHello,
  type LanPacket,
} from "./lan";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");
const fixture = (name: string) =>
  readFileSync(new URL(`fixtures/${name}`, import.meta.url), "utf8").replace(/\s/g, "");

describe("LanPacket", () => {
  it("round-trips every type, an empty data payload included", () => {
    const hello = buildLanHello(generateIdentity(), generateGroupKey());
    const packets: LanPacket[] = [
      { t: "data", from: "ébène", to: "b", payload: Uint8Array.of(1, 2, 3) },
      { t: "data", from: "a", to: "b", payload: new Uint8Array(0) },
      { t: "ping", from: "x".repeat(255) },
      { t: "hello", hello },
      { t: "pairing", frame: { kind: "offer", n: 3 } },
    ];
    for (const packet of packets) expect(decodeLanPacket(encodeLanPacket(packet))).toEqual(packet);
    expect(encodeLanPacket(packets[0]!)[0]).toBe(1);
    expect(encodeLanPacket(packets[4]!)[0]).toBe(4);
  });

  it("refuses ids that are empty or longer than 255 bytes", () => {
    const payload = new Uint8Array(0);
    for (const packet of [
      { t: "data", from: "a", to: "", payload },
      { t: "data", from: "é".repeat(128), to: "b", payload },
      { t: "ping", from: "" },
    ] as LanPacket[]) {
      expect(() => encodeLanPacket(packet)).toThrow(LAN_ID_ERROR);
    }
  });

  it.each([
    ["an empty frame", []],
    ["type 5 (file transfers)", [5, 1, 97]],
    ["an unknown type", [9, 1, 97]],
    ["a ping one byte too long", [2, 1, 97, 0]],
    ["a ping one byte short", [2, 2, 97]],
    ["a ping with an empty id", [2, 0]],
    ["data with an empty sender", [1, 0, 1, 98]],
    ["data with an empty target", [1, 1, 97, 0]],
    ["data shorter than its target", [1, 1, 97, 3, 98]],
    ["a hello that is not MessagePack", [3, 0xc1]],
    [
      "a hello of another version",
      [3, ...encodeLanPacket({ t: "pairing", frame: { t: "hello", v: 2 } }).subarray(1)],
    ],
  ])("decodes %s to nothing", (_, bytes) => {
    expect(decodeLanPacket(Uint8Array.from(bytes))).toBeUndefined();
  });

  it("keeps the hello's MessagePack bytes for fixed keys and nonce", () => {
    const seed = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
    const identity = {
      privateKey: encodeBase64(seed),
      publicKey: encodeBase64(ed25519.getPublicKey(seed)),
    };
    const group = {
      id: "grpKey00001",
      key: encodeBase64(Uint8Array.from({ length: 32 }, (_, i) => 0x40 + i)),
    };
    const nonce = encodeBase64(Uint8Array.from({ length: 16 }, (_, i) => 0xf0 - i));
    const hello = buildLanHello(identity, group, nonce);
    expect(Object.keys(hello)).toEqual([
      "t",
      "v",
      "deviceId",
      "publicKey",
      "discoveryTag",
      "nonce",
      "signature",
      "proof",
    ]);
    expect(hex(encodeLanPacket({ t: "hello", hello }))).toBe(fixture("lan-hello.msgpack.hex"));
    expect(verifyLanHello(group, hello)).toBe(true);
  });
});

describe("the hello", () => {
  const identity = generateIdentity();
  const group = generateGroupKey();

  it("is refused under another group, with a changed nonce or with a foreign device id", () => {
    const hello = buildLanHello(identity, group);
    const flipped = hello.proof.startsWith("A")
      ? `B${hello.proof.slice(1)}`
      : `A${hello.proof.slice(1)}`;
    expect(verifyLanHello(group, hello)).toBe(true);
    expect(verifyLanHello(generateGroupKey(), hello)).toBe(false);
    expect(verifyLanHello(group, { ...hello, nonce: encodeBase64(new Uint8Array(16)) })).toBe(
      false,
    );
    expect(verifyLanHello(group, { ...hello, deviceId: "AAAAAAAAAAAA" })).toBe(false);
    expect(verifyLanHello(group, { ...hello, proof: flipped })).toBe(false);
    expect(verifyLanHello(group, { ...hello, proof: hello.proof.slice(1) })).toBe(false);
    expect(lanDiscoveryTag(group)).toBe(hello.discoveryTag);
    expect(lanDiscoveryTag(group)).toHaveLength(22);
  });
});

interface Device {
  id: string;
  identity: ReturnType<typeof generateIdentity>;
  native: FakeLanNative;
  transport: LanTransport;
  up: [string, string][];
  down: string[];
  frames: [string, string][];
  debug: [string, Record<string, unknown> | undefined][];
}

describe("LanTransport", () => {
  let wire: FakeLanWire;
  let group: GroupKey;

  beforeEach(() => {
    vi.useFakeTimers();
    wire = new FakeLanWire();
    group = generateGroupKey();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function device(key: GroupKey = group, cooldown?: number): Device {
    const identity = generateIdentity();
    const id = deviceIdOf(identity.publicKey);
    const native = wire.native(id);
    const d: Device = {
      id,
      identity,
      native,
      up: [],
      down: [],
      frames: [],
      debug: [],
      transport: undefined as unknown as LanTransport,
    };
    d.transport = new LanTransport({
      native,
      identity,
      deviceId: id,
      group: () => key,
      onPeerUp: (peer, publicKey) => d.up.push([peer, publicKey]),
      onPeerDown: (peer) => d.down.push(peer),
      onFrame: (peer, payload) => d.frames.push([peer, new TextDecoder().decode(payload)]),
      onDebug: (event, context) => d.debug.push([event, context]),
      ...(cooldown === undefined ? {} : { discoveryRestartCooldownMs: cooldown }),
    });
    return d;
  }

  const events = (d: Device, name: string) => d.debug.filter(([e]) => e === name);
  const settle = () => vi.advanceTimersByTimeAsync(1);
  const hellos = (d: Device) => d.native.sent.filter((s) => s.bytes[0] === 3).length;

  async function linkedPair(): Promise<[Device, Device]> {
    const a = device();
    const b = device();
    await a.transport.start();
    await b.transport.start();
    wire.link(a.native, b.native, { a: a.transport.tag, b: b.transport.tag });
    for (let i = 0; i < 5; i++) await settle();
    return [a, b];
  }

  it("brings two devices of one group up once each", async () => {
    const [a, b] = await linkedPair();
    for (const [self, other] of [
      [a, b],
      [b, a],
    ] as const) {
      expect(events(self, "lan.peer.up")).toEqual([["lan.peer.up", { peerId: other.id }]]);
      expect(self.up).toEqual([[other.id, other.identity.publicKey]]);
      expect(self.transport.connectedPeers).toEqual([other.id]);
    }
    expect(a.transport.send(b.id, new TextEncoder().encode("sealed"))).toBe(true);
    await settle();
    expect(b.frames).toEqual([[a.id, "sealed"]]);
  });

  it("settles once the service answered the stop and the start still in flight before it", async () => {
    const a = device();
    let answerStart!: (value: unknown) => void;
    let answerStop!: (value: unknown) => void;
    a.native.start = () => new Promise((resolve) => (answerStart = resolve));
    a.native.stop = () => new Promise((resolve) => (answerStop = resolve));
    const starting = a.transport.start();
    a.transport.stop();
    let settled = false;
    void a.transport.settled.then(() => (settled = true));
    answerStop(null);
    await settle();
    expect(settled).toBe(false);
    answerStart(1);
    await starting;
    await settle();
    expect(settled).toBe(true);
  });

  it("rejects a hello of another group and makes no peer of it", async () => {
    const a = device();
    const b = device(generateGroupKey());
    await a.transport.start();
    await b.transport.start();
    wire.link(a.native, b.native);
    for (let i = 0; i < 3; i++) await settle();
    expect(events(a, "lan.hello.rejected")).toEqual([["lan.hello.rejected", { peerId: b.id }]]);
    expect(a.up).toEqual([]);
    expect(a.transport.send(b.id, new Uint8Array(1))).toBe(false);
  });

  it("rejects a replayed hello with a changed nonce or a foreign device id", async () => {
    const a = device();
    const stranger = generateIdentity();
    await a.transport.start();
    const hello = buildLanHello(stranger, group);
    for (const forged of [
      { ...hello, nonce: encodeBase64(new Uint8Array(16)) },
      { ...hello, deviceId: "AAAAAAAAAAAA" },
    ]) {
      a.native.frames.emit(encodeLanPacket({ t: "hello", hello: forged }));
    }
    expect(events(a, "lan.hello.rejected").map(([, c]) => c)).toEqual([
      { peerId: hello.deviceId },
      { peerId: "AAAAAAAAAAAA" },
    ]);
    expect(a.transport.connectedPeers).toEqual([]);
  });

  it("drops data and pings from a device that has not said hello, and answers with a hello", async () => {
    const a = device();
    await a.transport.start();
    const before = hellos(a);
    const payload = new Uint8Array([7]);
    a.native.frames.emit(encodeLanPacket({ t: "data", from: "unknownpeer1", to: a.id, payload }));
    a.native.frames.emit(encodeLanPacket({ t: "ping", from: "unknownpeer1" }));
    a.native.frames.emit(
      encodeLanPacket({ t: "data", from: "unknownpeer1", to: "other", payload }),
    );
    await settle();
    expect(a.frames).toEqual([]);
    expect(a.transport.connectedPeers).toEqual([]);
    expect(hellos(a) - before).toBe(2);
  });

  it("drops a silent peer between 30 and 40 s after its last packet", async () => {
    const [a, b] = await linkedPair();
    // b falls silent: nothing it sends reaches a any more.
    wire.unlink(a.native, b.native);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(a.down).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(a.down).toEqual([b.id]);
    expect(events(a, "lan.peer.down")).toEqual([
      ["lan.peer.down", { peerId: b.id, reason: "silent" }],
    ]);
  });

  it("keeps a peer that pings, and pings only while a peer is known", async () => {
    const [a, b] = await linkedPair();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(a.down).toEqual([]);
    expect(a.native.sent.some((s) => s.bytes[0] === 2)).toBe(true);
    b.transport.stop();
    a.transport.dropPeer(b.id, "socket_lost");
    const pings = a.native.sent.filter((s) => s.bytes[0] === 2).length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(a.native.sent.filter((s) => s.bytes[0] === 2).length).toBe(pings);
  });

  it("answers a known peer's hello at most every 10 s", async () => {
    const [a, b] = await linkedPair();
    const hello = encodeLanPacket({ t: "hello", hello: buildLanHello(b.identity, group) });
    a.native.frames.emit(hello);
    expect(events(a, "lan.hello.reanswer")).toEqual([]);
    await vi.advanceTimersByTimeAsync(10_000);
    a.native.frames.emit(hello);
    a.native.frames.emit(hello);
    expect(events(a, "lan.hello.reanswer")).toEqual([["lan.hello.reanswer", { peerId: b.id }]]);
    expect(a.up).toHaveLength(1);
  });

  it("drops every peer on a peer-lost without id and none remaining, and one by id", async () => {
    const [a, b] = await linkedPair();
    const c = device();
    await c.transport.start();
    wire.link(a.native, c.native);
    for (let i = 0; i < 5; i++) await settle();
    expect(a.transport.connectedPeers.sort()).toEqual([b.id, c.id].sort());
    a.native.lostEvents.emit({ deviceId: "", remainingPeers: 1 });
    expect(a.down).toEqual([]);
    a.native.lostEvents.emit({ deviceId: c.id, remainingPeers: 1 });
    expect(a.down).toEqual([c.id]);
    wire.link(a.native, c.native);
    for (let i = 0; i < 5; i++) await settle();
    a.native.lostEvents.emit({ deviceId: "", remainingPeers: 0 });
    expect(a.transport.connectedPeers).toEqual([]);
    expect(events(a, "lan.peer.down").map(([, c]) => c?.reason)).toEqual([
      "socket_lost",
      "socket_lost",
      "socket_lost",
    ]);
  });

  it("sends no hello for a peer event carrying another group's tag", async () => {
    const a = device();
    await a.transport.start();
    a.native.peerEvents.emit({ deviceId: "x", discoveryTag: lanDiscoveryTag(generateGroupKey()) });
    expect(hellos(a)).toBe(0);
    a.native.peerEvents.emit({ deviceId: "x", discoveryTag: "" });
    a.native.peerEvents.emit({ deviceId: "x", discoveryTag: a.transport.tag });
    expect(hellos(a)).toBe(2);
  });

  it("drops a peer whose send fails, with the reason write_failed", async () => {
    const [a, b] = await linkedPair();
    a.native.sendAnswer = 0;
    expect(a.transport.send(b.id, new Uint8Array(1))).toBe(true);
    await settle();
    expect(events(a, "lan.peer.down")).toEqual([
      ["lan.peer.down", { peerId: b.id, reason: "write_failed" }],
    ]);
    expect(a.transport.send(b.id, new Uint8Array(1))).toBe(false);
  });

  it("skips a wake within the cooldown without peers unless the network changed", async () => {
    const a = device(group, 5_000);
    await a.transport.start();
    await vi.advanceTimersByTimeAsync(4_000);
    await a.transport.wake({});
    expect(events(a, "lan.wake.discovery_restart_skipped")).toEqual([
      ["lan.wake.discovery_restart_skipped", { sinceMs: 4_000 }],
    ]);
    await a.transport.wake({ networkChanged: true });
    expect(events(a, "lan.wake.discovery_restart")).toEqual([
      ["lan.wake.discovery_restart", { networkChanged: true }],
    ]);
    expect(a.native.calls.filter((c) => c === "setDiscoveryTag")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5_000);
    await a.transport.wake({});
    expect(a.native.calls.filter((c) => c === "setDiscoveryTag")).toHaveLength(2);
  });

  it("only says hello again on a wake with known peers", async () => {
    const [a] = await linkedPair();
    const before = hellos(a);
    await a.transport.wake({ networkChanged: true });
    expect(hellos(a)).toBe(before + 1);
    expect(a.native.calls).not.toContain("setDiscoveryTag");
  });

  it("stays stopped and passes the error on when the core fails to start", async () => {
    const a = device();
    a.native.failStart = new Error("The local network could not be started.");
    await expect(a.transport.start()).rejects.toThrow("could not be started");
    expect(a.transport.isStarted).toBe(false);
    expect(a.native.frames.size).toBe(0);
  });

  it("drops every peer at stop and ignores frames afterwards", async () => {
    const [a, b] = await linkedPair();
    a.transport.stop();
    expect(events(a, "lan.peer.down")).toEqual([
      ["lan.peer.down", { peerId: b.id, reason: "stopped" }],
    ]);
    expect(a.native.calls).toContain("stop");
    expect(a.native.frames.size).toBe(0);
    expect(a.transport.send(b.id, new Uint8Array(1))).toBe(false);
  });
});
