// The overall status from the transports' reports, and the sync manager's restarts, owner rule,
// local-only mode, status events and wakes, over a stand-in engine.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type {
  AdapterId,
  AdapterStatus,
  EngineInspection,
  HistoryStatistics,
  SyncAdapter,
} from "./engine";
import {
  AdapterManager,
  SyncManager,
  inspectorAge,
  type EngineHooks,
  type ManagedEngine,
  type SyncManagerHost,
  type SyncSettings,
} from "./index";

function adapter(id: AdapterId, fail?: string): SyncAdapter & { wakes: unknown[] } {
  const wakes: unknown[] = [];
  return {
    id,
    reportsPresence: true,
    wakes,
    start: async () => {
      if (fail) throw new Error(fail);
    },
    stop: async () => undefined,
    push: async () => undefined,
    wake: async (options) => void wakes.push(options ?? {}),
  };
}

describe("the overall status", () => {
  type Step = [AdapterId, AdapterStatus, number];
  const cases: { name: string; reports: Step[]; want: string }[] = [
    {
      name: "relay and LAN synced with 0 peers",
      reports: [
        ["relay", "synced", 0],
        ["p2p", "synced", 0],
      ],
      want: "no-peers",
    },
    {
      name: "one LAN peer",
      reports: [
        ["relay", "synced", 0],
        ["p2p", "synced", 1],
      ],
      want: "synced",
    },
    {
      name: "traffic with the LAN peer",
      reports: [
        ["relay", "synced", 0],
        ["p2p", "syncing", 1],
      ],
      want: "syncing",
    },
    {
      name: "a relay still connecting beside a synced LAN peer",
      reports: [
        ["relay", "syncing", 0],
        ["p2p", "synced", 1],
      ],
      want: "synced",
    },
    {
      name: "device-unpaired wins over synced",
      reports: [
        ["relay", "device-unpaired", 0],
        ["p2p", "synced", 1],
      ],
      want: "device-unpaired",
    },
    {
      name: "an error beside an offline transport",
      reports: [
        ["relay", "error", 0],
        ["p2p", "offline", 0],
      ],
      want: "error",
    },
    {
      name: "both transports offline",
      reports: [
        ["relay", "offline", 0],
        ["p2p", "offline", 0],
      ],
      want: "offline",
    },
    {
      name: "a transport that has not reported counts as synced",
      reports: [["relay", "offline", 0]],
      want: "no-peers",
    },
  ];
  it.each(cases)("$name: $want", async ({ reports, want }) => {
    const manager = new AdapterManager();
    manager.register(adapter("relay"));
    manager.register(adapter("p2p"));
    manager.setEnabled(["relay", "p2p"]);
    await manager.start();
    for (const [id, status, peers] of reports) {
      manager.reportStatus(id, status);
      manager.reportPeers(id, peers);
    }
    expect(manager.getStatus()).toBe(want);
  });

  it("both failed to start: offline with both messages", async () => {
    const manager = new AdapterManager();
    manager.register(adapter("relay", "no relay socket available"));
    manager.register(adapter("p2p", "no LAN transport available"));
    manager.setEnabled(["relay", "p2p"]);
    await manager.start();
    expect(manager.getStatus()).toBe("offline");
    expect(manager.getSnapshot()).toMatchObject({
      running: [],
      failed: { relay: "no relay socket available", p2p: "no LAN transport available" },
    });
  });

  it("tells its listener changes only", async () => {
    const manager = new AdapterManager();
    const heard: string[] = [];
    manager.onStatus((s) => heard.push(s));
    manager.register(adapter("p2p"));
    manager.setEnabled(["p2p"]);
    await manager.start();
    manager.reportPeers("p2p", 0);
    manager.reportPeers("p2p", -3);
    expect(heard).toEqual(["no-peers"]);
    expect(manager.getSnapshot().peers).toEqual({ p2p: 0 });
  });
});

interface World {
  host: SyncManagerHost;
  logs: [string, Record<string, unknown> | undefined][];
  emitted: [string, unknown][];
  settings: SyncSettings;
  engines: { relay: ReturnType<typeof adapter>; p2p: ReturnType<typeof adapter> }[];
  order: string[];
  resume: { focus(): void; online(): void } | null;
  clock: { now: number };
  listeners: Map<string, (payload: unknown) => void>;
  hooks: EngineHooks[];
  history: () => Promise<HistoryStatistics | undefined>;
}

function world(options: { desktop?: boolean; gate?: Promise<void> } = {}): World {
  const w: World = {
    logs: [],
    emitted: [],
    settings: {},
    engines: [],
    order: [],
    resume: null,
    clock: { now: 10_000 },
    listeners: new Map(),
    hooks: [],
    history: async () => undefined,
    host: null as never,
  };
  let gate = options.gate;
  w.host = {
    desktop: options.desktop ?? true,
    window: "main",
    platform: "linux",
    settings: () => w.settings,
    syncPreferences: async () => ({
      p2pSyncEnabled: w.settings.p2pSyncEnabled !== false,
      relaySyncEnabled: w.settings.relaySyncEnabled !== false,
    }),
    deviceId: () => "device00000a",
    groupKeyId: () => "k1",
    relayEndpoint: () => ({ url: "wss://relay.example/sync", isDefault: true }),
    prepareStorage: async () => {
      w.order.push("prepare");
      const waiting = gate;
      gate = undefined;
      await waiting;
    },
    createEngine: (hooks) => {
      w.hooks.push(hooks);
      const relay = adapter("relay");
      const p2p = adapter("p2p");
      w.engines.push({ relay, p2p });
      const n = w.engines.length;
      const engine: ManagedEngine = {
        relayAdapter: relay,
        p2pAdapter: p2p,
        localChanged: async () => undefined,
        stop: () => void w.order.push(`stop ${n}`),
        suspendLan: () => void w.order.push(`suspend ${n}`),
        resumeLan: () => void w.order.push(`resume ${n}`),
        requestBlob: async () => false,
        prefetchImages: () => undefined,
        inspect: async () => ({ deviceId: "device00000a" }) as EngineInspection,
        historyStatistics: () => w.history(),
      };
      w.order.push(`engine ${n}`);
      return engine;
    },
    clearPresence: async () => undefined,
    applyPresence: async () => undefined,
    onRemoteChanges: () => undefined,
    onBlobArrived: () => undefined,
    onConcurrentEdit: async () => undefined,
    keepSurvivor: async () => true,
    refreshAfterDelivery: () => void w.order.push("delivered"),
    log: (event, fields) => void w.logs.push([event, fields]),
    nativeLog: (event) => void w.order.push(`native ${event}`),
    emit: async (event, payload) => void w.emitted.push([event, payload]),
    listen: (event, handler) => {
      w.listeners.set(event, handler);
      return () => w.listeners.delete(event);
    },
    onResume: (handlers) => {
      w.resume = handlers;
    },
    now: () => w.clock.now,
  };
  return w;
}

describe("the sync manager", () => {
  beforeEach(() => vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] }));
  afterEach(() => vi.useRealTimers());

  it("a window that is not the owner only logs the skip", async () => {
    const w = world();
    const manager = new SyncManager(w.host);
    await manager.restart("retry");
    expect(w.logs).toEqual([
      ["sync.start.skip", { reason: "not_sync_owner", trigger: "retry", window: "main" }],
    ]);
    expect(w.engines).toHaveLength(0);
  });

  it("starts the chosen transports with the default device name and broadcasts the status", async () => {
    const w = world();
    w.settings.relaySyncEnabled = false;
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    expect(w.hooks[0]).toMatchObject({
      deviceId: "device00000a",
      deviceName: "Tarno linux",
      lanDiscoveryRestartCooldownMs: 30_000,
    });
    expect(w.logs.map(([e]) => e)).toContain("sync.start");
    expect(w.logs.map(([e]) => e)).not.toContain("relay.start");
    w.hooks[0]!.manager.reportStatus("p2p", "synced");
    w.hooks[0]!.manager.reportPeers("p2p", 0);
    expect(manager.getStatus()).toBe("no-peers");
    expect(w.emitted).toContainEqual([
      "tarno://sync-status",
      { status: "no-peers", origin: "main" },
    ]);
  });

  it("a restart asked during a restart runs after it", async () => {
    let open!: () => void;
    const w = world({ gate: new Promise<void>((resolve) => (open = resolve)) });
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    const first = manager.restart("launch");
    const second = manager.restart("retry");
    await vi.waitFor(() => expect(w.order).toEqual(["prepare"]));
    open();
    await Promise.all([first, second]);
    expect(w.order).toEqual(["prepare", "engine 1", "stop 1", "prepare", "engine 2"]);
  });

  it("pairing's hold on the local network covers engines made while it is held", async () => {
    const w = world();
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    // Held before sync's first engine exists, then across a restart, by two holders at once.
    const first = await manager.suspendLan();
    await manager.restart("launch");
    const second = await manager.suspendLan();
    await manager.restart("retry");
    first();
    first();
    expect(w.order).toEqual([
      "prepare",
      "engine 1",
      "suspend 1",
      "suspend 1",
      "stop 1",
      "prepare",
      "engine 2",
      "suspend 2",
    ]);
    second();
    expect(w.order.slice(8)).toEqual(["resume 2"]);
  });

  it("local-only pauses sync; turning it off restarts it", async () => {
    const w = world();
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    w.settings.localOnlyMode = true;
    await manager.restart("local-only");
    expect(manager.getStatus()).toBe("paused");
    expect(manager.running).toBe(false);
    expect(w.logs).toContainEqual([
      "sync.start.skip",
      { reason: "local_only", trigger: "local-only" },
    ]);
    w.settings.localOnlyMode = false;
    await manager.restart("local-only");
    expect(manager.running).toBe(true);
    expect(w.engines).toHaveLength(2);
  });

  it("a failing launch sets error", async () => {
    const w = world();
    w.host.prepareStorage = async () => {
      throw new Error("storage does not support sync v3");
    };
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    expect(manager.getStatus()).toBe("error");
    expect(w.logs.map(([e]) => e)).toContain("sync.start.failed");
  });

  it("two focus events 500 ms apart wake once; an online event always wakes", async () => {
    const w = world();
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    const relay = w.engines[0]!.relay;
    w.resume!.focus();
    w.clock.now += 500;
    w.resume!.focus();
    await vi.waitFor(() => expect(relay.wakes).toHaveLength(1));
    w.resume!.online();
    w.resume!.online();
    await vi.waitFor(() => expect(relay.wakes).toHaveLength(3));
    expect(relay.wakes.slice(1)).toEqual([{ networkChanged: true }, { networkChanged: true }]);
  });

  it("refreshes after deliveries at most once per 500 ms and forwards transport events", async () => {
    const w = world();
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    const hooks = w.hooks[0]!;
    hooks.onDelivered();
    hooks.onDelivered();
    vi.advanceTimersByTime(500);
    hooks.onDebug("lan.peer.up", {});
    hooks.onDebug("sync.range.sent", {});
    expect(w.order.filter((o) => o === "delivered" || o.startsWith("native"))).toEqual([
      "delivered",
      "native lan.peer.up",
    ]);
  });

  it("keeps a revision for concurrent edits only and folds twins through the library", async () => {
    const w = world();
    const edits: boolean[] = [];
    const kept: string[] = [];
    w.host.onConcurrentEdit = async (notice) => void edits.push(notice.concurrent);
    w.host.keepSurvivor = async (notice) => (kept.push(notice.survivorId), true);
    const manager = new SyncManager(w.host);
    manager.becomeOwner();
    await manager.restart("launch");
    const hooks = w.hooks[0]!;
    const record = {} as never;
    await hooks.onContentReplaced({ local: record, merged: record, concurrent: false });
    await hooks.onContentReplaced({ local: record, merged: record, concurrent: true });
    expect(edits).toEqual([true]);
    expect(await hooks.onTwinCollapsed({ survivorId: "keeper", loser: {} as never })).toBe(true);
    expect(kept).toEqual(["keeper"]);
  });

  it("follows the owner's status and answers a request only as the owner", async () => {
    const strip = world();
    strip.host = { ...strip.host, window: "strip" };
    const follower = new SyncManager(strip.host);
    follower.subscribeToStatus();
    expect(strip.emitted).toEqual([["tarno://sync-status-request", null]]);
    strip.listeners.get("tarno://sync-status")!({ status: "synced", origin: "main" });
    expect(follower.getStatus()).toBe("synced");
    strip.listeners.get("tarno://sync-status-request")!(null);
    expect(strip.emitted).toHaveLength(1);
  });
});

describe("the history exchange for the support log", () => {
  const stats: HistoryStatistics = {
    clips: 3,
    recordBytes: 900,
    thumbnailBytes: 40,
    seededThumbnailBytes: 0,
  };
  const cases: [string, boolean, World["history"], HistoryStatistics | null][] = [
    ["no engine runs", false, async () => stats, null],
    ["the engine counts", true, async () => stats, stats],
    ["the engine has not the means", true, async () => undefined, null],
    ["the count fails", true, () => Promise.reject(new Error("disk gone")), null],
  ];
  it.each(cases)("%s", async (_, running, history, want) => {
    const w = world();
    w.history = history;
    const manager = new SyncManager(w.host);
    if (running) {
      manager.becomeOwner();
      await manager.restart("launch");
    }
    expect(await manager.historyExchange()).toEqual(want);
  });
});

describe("inspector ages", () => {
  it.each([
    [59_000, "59s ago"],
    [120_000, "2m ago"],
    [3 * 3_600_000, "3h ago"],
    [2 * 86_400_000, "2d ago"],
    [-5_000, "0s ago"],
  ])("%i ms ago reads %s", (ago, want) => {
    expect(inspectorAge(1_000_000_000 - ago, 1_000_000_000)).toBe(want);
  });

  it("reads unknown for a time that is not a number", () => {
    expect(inspectorAge(null, 0)).toBe("unknown");
  });
});
