// The relay socket's reconnection, on fake timers and a scripted WebSocket.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RelaySocket } from "./socket";
import { fakeSockets } from "./testing";

describe("RelaySocket", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function make() {
    const factory = fakeSockets();
    const events: string[] = [];
    const socket = new RelaySocket("wss://relay.example/sync?k=secret", (e) => events.push(e), {
      createSocket: factory.create,
    });
    return { socket, sockets: factory.sockets, events };
  }

  /** The delay before each new attempt while every attempt fails at once. */
  function delaysOfFailures(sockets: ReturnType<typeof make>["sockets"], count: number) {
    const delays: number[] = [];
    for (let i = 0; i < count; i++) {
      const before = sockets.length;
      sockets.at(-1)!.drop();
      let waited = 0;
      while (sockets.length === before) {
        vi.advanceTimersByTime(500);
        waited += 500;
      }
      delays.push(waited);
    }
    return delays;
  }

  it("waits 1, 2, 4, 8, 16 and then 30 s between failing attempts", () => {
    const { sockets } = make();
    expect(delaysOfFailures(sockets, 7)).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
  });

  it("resets the delay after 10 s open, and keeps it after a drop at 3 s", () => {
    const { sockets } = make();
    delaysOfFailures(sockets, 2); // next delay 4 s
    sockets.at(-1)!.open();
    vi.advanceTimersByTime(3000);
    expect(delaysOfFailures(sockets, 1)).toEqual([4000]);
    sockets.at(-1)!.open();
    vi.advanceTimersByTime(10_000);
    expect(delaysOfFailures(sockets, 1)).toEqual([1000]);
  });

  it("replaces an attempt stuck for 9 s on wake and leaves one of 5 s alone", () => {
    const { socket, sockets, events } = make();
    vi.advanceTimersByTime(5000);
    socket.wake();
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(4000);
    socket.wake();
    expect(sockets).toHaveLength(2);
    expect(sockets[0]!.closed).toBe(true);
    expect(events).toContain("relay.transport.reconnect");
  });

  it("opens at once on wake when closed, and never again after close", () => {
    const { socket, sockets } = make();
    sockets[0]!.drop();
    socket.wake();
    expect(sockets).toHaveLength(2);
    socket.close();
    sockets[1]!.drop();
    socket.wake();
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(2);
  });

  it("passes frames of the current WebSocket only", () => {
    const { socket, sockets } = make();
    const texts: string[] = [];
    const binaries: number[][] = [];
    socket.onText((t) => texts.push(t));
    socket.onBinary((b) => binaries.push([...b]));
    sockets[0]!.open();
    sockets[0]!.receive("one");
    sockets[0]!.receive(new Uint8Array([9, 1, 2, 3]).subarray(1));
    socket.reconnect("test");
    sockets[0]!.receive("late");
    sockets[1]!.open();
    sockets[1]!.receive(new Uint8Array([4]).buffer);
    expect(texts).toEqual(["one"]);
    expect(binaries).toEqual([[1, 2, 3], [4]]);
    expect(socket.send("x")).toBe(true);
    expect(sockets[1]!.sent).toEqual(["x"]);
  });

  it("names the endpoint in diagnostics by scheme and host only", () => {
    const contexts: unknown[] = [];
    const factory = fakeSockets();
    new RelaySocket("wss://relay.example:8443/sync?k=secret", (_e, c) => contexts.push(c), {
      createSocket: factory.create,
    });
    expect(JSON.stringify(contexts)).not.toContain("secret");
    expect(contexts[0]).toEqual({ endpoint: "wss://relay.example:8443", backoffMs: 1000 });
  });
});
