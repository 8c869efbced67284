import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TransferBridge, TransferEvent, TransferFiles } from "./bridge";

// The service keeps one manager per page: each test loads a fresh copy of the module.
async function load(attended = false) {
  vi.resetModules();
  const service = await import("./service");
  let handler: (event: TransferEvent) => void = () => {};
  const calls: unknown[][] = [];
  const notices: string[] = [];
  let settings: { transferAutoAccept?: readonly string[]; transferSaveDir?: string } = {
    transferAutoAccept: ["trusted"],
  };
  const saves: unknown[] = [];
  const bridge: TransferBridge = {
    setTransferKeys: async () => {},
    reachablePeers: async () => [],
    send: async (...args) => void calls.push(["send", ...args]),
    accept: async (...args) => void calls.push(["accept", ...args]),
    decline: async () => {},
    cancel: async () => {},
    onEvent: (h) => {
      handler = h;
      return { remove: () => {} };
    },
  };
  const files = {
    sizes: async (paths: readonly string[]) => paths.map((p) => (p.endsWith("/") ? null : 7)),
  } as unknown as TransferFiles;
  service.configureTransfers({
    bridge,
    files,
    settings: {
      get: () => settings,
      update: async (key, value) => {
        settings = { ...settings, [key]: value };
        saves.push([key, value]);
      },
      subscribe: () => () => {},
    },
    windowAttended: () => attended,
    notify: (kind) => notices.push(kind),
  });
  const manager = service.getTransferManager();
  return { service, manager, emit: (e: TransferEvent) => handler(e), calls, notices, saves };
}

const offer = (id: string, peerId: string): TransferEvent => ({
  type: "offer",
  id,
  peerId,
  files: [{ name: "a", size: 1 }],
  totalBytes: 1,
});

describe("transfer service", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it("sends the files among the paths and refuses folders alone", async () => {
    const { service, calls } = await load();
    expect(await service.sendTransferPaths("p", ["", ""])).toBeNull();
    await expect(service.sendTransferPaths("p", ["/home/ann/Pictures/"])).rejects.toThrow(
      "Folders can’t be sent yet. Choose the files inside instead.",
    );
    const id = await service.sendTransferPaths("p", ["/a.txt", "/dir/", ""]);
    expect(calls).toEqual([["send", id, "p", [{ uri: "/a.txt" }], undefined]]);
  });

  it("notifies of an offer and of files taken without asking while the window is away", async () => {
    const { manager, emit, notices, calls } = await load(false);
    emit(offer("asked", "other"));
    emit(offer("taken", "trusted"));
    expect(calls).toEqual([["accept", "taken", undefined]]);
    emit({ type: "state", id: "taken", direction: "in", peerId: "trusted", state: "completed" });
    expect(notices).toEqual(["fileOffer", "filesReceived"]);
    expect(manager.pendingOffers().map((r) => r.id)).toEqual(["asked"]);
  });

  it("stays quiet while the window is in front", async () => {
    const { emit, notices } = await load(true);
    emit(offer("asked", "other"));
    emit(offer("taken", "trusted"));
    emit({ type: "state", id: "taken", direction: "in", peerId: "trusted", state: "completed" });
    expect(notices).toEqual([]);
  });

  it("saves the trusted devices only when the list changes", async () => {
    const { service, saves } = await load();
    await service.setTransferAutoAccept("trusted", true);
    await service.setTransferAutoAccept("new", true);
    await service.setTransferAutoAccept("trusted", false);
    expect(saves).toEqual([
      ["transferAutoAccept", ["trusted", "new"]],
      ["transferAutoAccept", ["new"]],
    ]);
  });

  it("follows a device list handed over after the manager started", async () => {
    const { service } = await load();
    const listeners: (() => void)[] = [];
    const list = vi.fn(() => []);
    service.configureTransfers({
      devices: { list, subscribe: (l) => (listeners.push(l), () => {}) },
    });
    expect(listeners).toHaveLength(1);
  });

  it("stores the history and the unfinished sends in local storage", async () => {
    const { manager, emit } = await load();
    const id = await manager.send("p", [{ uri: "/big" }], [9]);
    expect(JSON.parse(localStorage.getItem("tarno.desktop.transfers.pending.v1")!)).toEqual([
      expect.objectContaining({ sources: [{ uri: "/big" }] }),
    ]);
    emit({ type: "state", id, direction: "out", peerId: "p", state: "completed" });
    expect(JSON.parse(localStorage.getItem("tarno.desktop.transfers.v1")!)[0].id).toBe(id);
    expect(JSON.parse(localStorage.getItem("tarno.desktop.transfers.pending.v1")!)).toEqual([]);
  });
});
