// The relay client's handshake, statuses, roster and heartbeat, over a scripted WebSocket.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateIdentity, verifySignature } from "../crypto/keys";
import { WIRE_LABELS } from "../crypto/labels";
import { RelayClient, type RelayStatus, decodeRelayEnvelope, encodeRelayEnvelope } from "./client";
import { RelaySocket } from "./socket";
import { fakeSockets } from "./testing";

describe("RelayClient", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function make() {
    const identity = generateIdentity();
    const deviceId = identity.publicKey.slice(0, 12);
    const factory = fakeSockets();
    const diagnostics: [string, unknown][] = [];
    const statuses: RelayStatus[] = [];
    const presence: unknown[][] = [];
    const unpaired: string[] = [];
    const frames: [string, number[]][] = [];
    const socket = new RelaySocket("wss://relay.example/sync", () => {}, {
      createSocket: factory.create,
    });
    const client = new RelayClient({
      socket,
      identity,
      deviceId,
      groupTag: () => "tag-of-the-group-22chr",
      deviceName: "Tarno linux",
      platform: "linux",
      onStatus: (s) => statuses.push(s),
      onPresence: (devices, legacy) => presence.push([devices, legacy]),
      onUnpaired: (id) => unpaired.push(id),
      onFrame: (id, payload) => frames.push([id, [...payload]]),
      diagnostics: (e, c) => diagnostics.push([e, c]),
    });
    const ws = () => factory.sockets.at(-1)!;
    const admit = (features: unknown = ["ping"]) => {
      ws().open();
      ws().receive(JSON.stringify({ t: "challenge", nonce: "bm9uY2U=" }));
      ws().receive(JSON.stringify({ t: "ready", features, deviceCount: 2 }));
    };
    return {
      client,
      identity,
      deviceId,
      ws,
      admit,
      sockets: factory.sockets,
      diagnostics,
      statuses,
      presence,
      unpaired,
      frames,
    };
  }

  it("says hello on open and signs the relay-auth label and the nonce", () => {
    const t = make();
    t.admit();
    const [hello, auth] = t.ws().messages();
    expect(hello).toEqual({
      t: "hello",
      protocolVersion: 3,
      deviceId: t.deviceId,
      publicKey: t.identity.publicKey,
      groupTag: "tag-of-the-group-22chr",
      deviceName: "Tarno linux",
      platform: "linux",
    });
    const signature = auth!.signature as string;
    expect(
      verifySignature(t.identity.publicKey, `${WIRE_LABELS.relayAuth}bm9uY2U=`, signature),
    ).toBe(true);
    expect(verifySignature(t.identity.publicKey, "bm9uY2U=", signature)).toBe(false);
    expect(t.statuses).toEqual(["ready"]);
    expect(t.diagnostics).toContainEqual(["relay.ready", { deviceCount: 2, canPing: true }]);
  });

  it("leaves its own id out of presence and empties the roster when a ready connection drops", () => {
    const t = make();
    t.admit();
    const other = { deviceId: "BBBBBBBBBBBB", name: "B", platform: "linux", online: true };
    t.ws().receive(
      JSON.stringify({ t: "presence", devices: [{ ...other, deviceId: t.deviceId }, other] }),
    );
    t.ws().drop();
    expect(t.presence).toEqual([
      [[other], 0],
      [[], 0],
    ]);
    expect(t.client.status).toBe("offline");
  });

  it("keeps a terminal status through a later ready, and wake then does nothing", () => {
    const t = make();
    t.admit();
    t.ws().receive(JSON.stringify({ t: "error", code: "auth-failed" }));
    t.ws().receive(JSON.stringify({ t: "ready", features: ["ping"] }));
    expect(t.client.status).toBe("auth-failed");
    expect(t.client.isReady).toBe(true);
    t.ws().drop();
    t.client.wake();
    expect(t.sockets).toHaveLength(1);
    expect(t.client.status).toBe("auth-failed");
  });

  it.each([
    ["upgrade-required", "update-required"],
    ["auth-failed", "auth-failed"],
    ["group-full", "error"],
  ])("maps the error %j to the status %j", (code, status) => {
    const t = make();
    t.ws().open();
    t.ws().receive(JSON.stringify({ t: "error", code }));
    expect(t.client.status).toBe(status);
  });

  it("calls only the callback for another device's unpairing, and ends for its own", () => {
    const t = make();
    t.admit();
    t.ws().receive(JSON.stringify({ t: "unpaired", deviceId: "someone-else" }));
    expect(t.client.status).toBe("ready");
    t.ws().receive(JSON.stringify({ t: "unpaired", deviceId: t.deviceId }));
    expect(t.client.status).toBe("device-unpaired");
    expect(t.unpaired).toEqual(["someone-else", t.deviceId]);
  });

  it("sends envelopes only when ready and refuses a 256-byte id", () => {
    const t = make();
    expect(t.client.send("BBBBBBBBBBBB", new Uint8Array([1]))).toBe(false);
    t.admit();
    expect(t.client.send("BBBBBBBBBBBB", new Uint8Array([1]))).toBe(true);
    expect(() => t.client.send("x".repeat(256), new Uint8Array([1]))).toThrow(
      "peer id must be 1-255 bytes",
    );
    expect(() => encodeRelayEnvelope("", new Uint8Array())).toThrow("peer id must be 1-255 bytes");
    t.ws().receive(encodeRelayEnvelope("é", new Uint8Array([7, 8])));
    t.ws().receive(new Uint8Array([5, 65]));
    t.ws().receive(new Uint8Array([0, 1]));
    expect(t.frames).toEqual([["é", [7, 8]]]);
    expect(decodeRelayEnvelope(new Uint8Array())).toBeNull();
  });

  it("pings after 30 s of silence and replaces the connection 10 s later", () => {
    const t = make();
    t.admit();
    vi.advanceTimersByTime(30_000);
    expect(t.ws().messages().at(-1)).toEqual({ t: "ping" });
    vi.advanceTimersByTime(10_000);
    expect(t.diagnostics.map(([e]) => e)).toContain("relay.heartbeat.dead");
    expect(t.sockets).toHaveLength(2);
    expect(t.client.status).toBe("offline");
  });

  it("runs no heartbeat when the relay did not offer ping", () => {
    const t = make();
    t.admit([]);
    vi.advanceTimersByTime(120_000);
    expect(
      t
        .ws()
        .messages()
        .filter((m) => m.t === "ping"),
    ).toEqual([]);
    expect(t.sockets).toHaveLength(1);
  });

  it("probes on wake, and any frame heard in time keeps the connection", () => {
    const t = make();
    t.admit();
    t.client.wake();
    expect(t.ws().messages().at(-1)).toEqual({ t: "ping" });
    t.ws().receive(JSON.stringify({ t: "pong" }));
    vi.advanceTimersByTime(2_000);
    expect(t.sockets).toHaveLength(1);
    t.client.wake();
    vi.advanceTimersByTime(2_000);
    expect(t.sockets).toHaveLength(2);
  });

  it("replaces a ready connection at once after a network change", () => {
    const t = make();
    t.admit();
    t.client.wake({ networkChanged: true });
    expect(t.sockets).toHaveLength(2);
    expect(t.sockets[0]!.closed).toBe(true);
  });
});
