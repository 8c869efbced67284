// The local-network bridge over a recording port: commands and raw bodies, events normalised, the
// frame channel made once (again after a failure), and removals that overtake registration.
import { describe, expect, it } from "vitest";
import { LanBridge, type LanPort } from "./lanBridge";

function recordingPort(desktop = true) {
  const calls: [string, unknown][] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const registrations: (() => void)[] = [];
  let unlistened = 0;
  const channels: ((message: unknown) => void)[] = [];
  let failNextSubscribe = false;
  const port: LanPort = {
    desktop,
    invoke: (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(null);
    },
    invokeRaw: (command, bytes, headers) => {
      calls.push([command, { bytes: [...bytes], headers }]);
      return Promise.resolve(command === "send_p2p_frame" ? 1 : "x");
    },
    // Registration completes only when the test says so.
    listen: (event, handler) =>
      new Promise((resolve) => {
        registrations.push(() => {
          handlers.set(event, handler);
          resolve(() => {
            unlistened++;
            handlers.delete(event);
          });
        });
      }),
    subscribeFrames: (deliver) => {
      calls.push(["subscribe_p2p_frames", null]);
      if (failNextSubscribe) {
        failNextSubscribe = false;
        return Promise.reject(new Error("no channel"));
      }
      channels.push(deliver);
      return Promise.resolve();
    },
  };
  return {
    port,
    calls,
    handlers,
    channels,
    register: async () => {
      registrations.splice(0).forEach((r) => r());
      await Promise.resolve();
      await Promise.resolve();
    },
    unlistened: () => unlistened,
    failSubscribe: () => (failNextSubscribe = true),
  };
}

describe("LanBridge", () => {
  it("calls the commands, frames as raw bodies with the peer header", async () => {
    const r = recordingPort();
    const bridge = new LanBridge(r.port);
    await bridge.start({ deviceId: "dev", discoveryTag: "tag" });
    await bridge.setDiscoveryTag("tag2");
    expect(await bridge.send("peer", Uint8Array.of(1, 2))).toBe(1);
    expect(await bridge.broadcast(Uint8Array.of(3))).toBe(0);
    await bridge.stop();
    expect(r.calls).toEqual([
      ["start_p2p_sync", { deviceId: "dev", discoveryTag: "tag" }],
      ["set_p2p_discovery_tag", { discoveryTag: "tag2" }],
      ["send_p2p_frame", { bytes: [1, 2], headers: { "tarno-peer-id": "peer" } }],
      ["broadcast_p2p_frame", { bytes: [3], headers: {} }],
      ["stop_p2p_sync", {}],
    ]);
  });

  it("calls nothing outside the desktop host", async () => {
    const r = recordingPort(false);
    const bridge = new LanBridge(r.port);
    await bridge.start({ deviceId: "dev", discoveryTag: "tag" });
    expect(await bridge.send("peer", Uint8Array.of(1))).toBe(0);
    expect(await bridge.broadcast(Uint8Array.of(1))).toBe(0);
    bridge.onFrame(() => undefined);
    bridge.onPeer(() => undefined);
    expect(r.calls).toEqual([]);
  });

  it("passes events on with missing fields filled", async () => {
    const r = recordingPort();
    const bridge = new LanBridge(r.port);
    const seen: unknown[] = [];
    bridge.onPeer((e) => seen.push(e));
    bridge.onPeerLost((e) => seen.push(e));
    bridge.onDiagnostic((e) => seen.push(e));
    await r.register();
    r.handlers.get("p2p://peer")!({ deviceId: "a" });
    r.handlers.get("p2p://peer-lost")!({ remainingPeers: Number.POSITIVE_INFINITY });
    r.handlers.get("p2p://peer-lost")!({ deviceId: "b", remainingPeers: -2 });
    r.handlers.get("p2p://diagnostic")!(null);
    expect(seen).toEqual([
      { deviceId: "a", discoveryTag: "" },
      { deviceId: "", remainingPeers: 0 },
      { deviceId: "b", remainingPeers: 0 },
      {},
    ]);
  });

  it("cancels a listener removed before its registration completed", async () => {
    const r = recordingPort();
    const bridge = new LanBridge(r.port);
    const seen: unknown[] = [];
    bridge.onPeer((e) => seen.push(e)).remove();
    await r.register();
    expect(r.unlistened()).toBe(1);
    expect(r.handlers.has("p2p://peer")).toBe(false);
    expect(seen).toEqual([]);
  });

  it("subscribes the frame channel once for every listener, and again after a failure", async () => {
    const r = recordingPort();
    const bridge = new LanBridge(r.port);
    r.failSubscribe();
    const first: number[][] = [];
    const second: number[][] = [];
    bridge.onFrame((b) => first.push([...b]));
    await Promise.resolve();
    await Promise.resolve();
    const removable = bridge.onFrame((b) => second.push([...b]));
    bridge.onFrame(() => undefined);
    expect(r.calls.filter(([c]) => c === "subscribe_p2p_frames")).toHaveLength(2);
    r.channels[0]!(Uint8Array.of(9));
    removable.remove();
    r.channels[0]!(Uint8Array.of(8));
    r.channels[0]!({ not: "bytes" });
    expect(first).toEqual([[9], [8]]);
    expect(second).toEqual([[9]]);
  });
});
