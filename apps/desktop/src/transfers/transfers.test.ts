import { describe, expect, it, vi } from "vitest";
import { generateGroupKey, generateIdentity, deviceIdOf } from "@tarno/core/crypto";
import { parseTransferEvent, type TransferBridge, type TransferEvent } from "./bridge";
import { createTransferKeyPusher, deriveTransferKeys, transferKeyForDevice } from "./keys";
import {
  fileNameFromUri,
  HISTORY_LIMIT,
  TransferManager,
  type PendingTransfer,
  type TransferManagerOptions,
  type TransferRecord,
} from "./manager";

interface Harness {
  manager: TransferManager;
  bridge: TransferBridge & { calls: unknown[][] };
  emit(event: TransferEvent): void;
  saved: { history: TransferRecord[]; pending: PendingTransfer[] }[];
  clock: { now: number };
  offers: TransferRecord[];
  finished: TransferRecord[];
}

function harness(options: Partial<TransferManagerOptions> = {}, failSend = false): Harness {
  let handler: (event: TransferEvent) => void = () => {};
  const calls: unknown[][] = [];
  const bridge: Harness["bridge"] = {
    calls,
    setTransferKeys: async () => {},
    reachablePeers: async () => [],
    send: async (...args) => {
      calls.push(["send", ...args]);
      if (failSend) throw new Error("invalid transfer id");
    },
    accept: async (...args) => void calls.push(["accept", ...args]),
    decline: async (...args) => void calls.push(["decline", ...args]),
    cancel: async (...args) => void calls.push(["cancel", ...args]),
    onEvent: (h) => {
      handler = h;
      return { remove: () => (handler = () => {}) };
    },
  };
  const clock = { now: 1_000_000 };
  const saved: Harness["saved"] = [];
  const offers: TransferRecord[] = [];
  const finished: TransferRecord[] = [];
  const manager = new TransferManager({
    bridge,
    autoAccept: () => false,
    destination: () => undefined,
    save: (history, pending) => saved.push({ history, pending }),
    onOffer: (r) => offers.push(r),
    onFinished: (r) => finished.push(r),
    now: () => clock.now,
    ...options,
  });
  manager.start();
  return { manager, bridge, emit: (e) => handler(e), saved, clock, offers, finished };
}

const offer = (id: string, peerId = "peer1"): TransferEvent => ({
  type: "offer",
  id,
  peerId,
  files: [{ name: "a.txt", size: 10 }],
  totalBytes: 10,
});

describe("transfer manager", () => {
  it("smooths the rate: 2,000,000 then 1,700,000 bytes/s", () => {
    const h = harness();
    h.emit({ type: "state", id: "t", direction: "out", peerId: "p", state: "transferring" });
    h.emit({ type: "progress", id: "t", bytes: 0, totalBytes: 10_000_000, fileIndex: 0 });
    h.clock.now += 500;
    h.emit({ type: "progress", id: "t", bytes: 1_000_000, totalBytes: 10_000_000, fileIndex: 0 });
    expect(h.manager.get("t")?.rate).toBe(2_000_000);
    h.clock.now += 1000;
    h.emit({ type: "progress", id: "t", bytes: 2_000_000, totalBytes: 0, fileIndex: 0 });
    expect(h.manager.get("t")?.rate).toBeCloseTo(1_700_000, 6);
    expect(h.manager.get("t")?.totalBytes).toBe(10_000_000);
  });

  it("keeps the 100 newest finished records and drops the 101st at the next save", () => {
    const history = Array.from({ length: HISTORY_LIMIT + 1 }, (_, i) => ({
      id: `old${i}`,
      direction: "in",
      peerId: "p",
      files: [],
      totalBytes: 5,
      state: "completed",
      createdAt: 1000 - i,
      updatedAt: 1000 - i,
    }));
    const h = harness({ history });
    expect(h.manager.list()).toHaveLength(HISTORY_LIMIT + 1);
    expect(h.manager.get("old0")?.bytes).toBe(5);
    h.emit(offer("new"));
    void h.manager.decline("new");
    const last = h.saved.at(-1)!.history;
    expect(last).toHaveLength(HISTORY_LIMIT);
    expect(last[0]!.id).toBe("new");
    expect(last.some((r) => r.id === "old99")).toBe(false);
    expect(last.some((r) => r.id === "old98")).toBe(true);
  });

  it("refuses to retry a completed send and sends a failed one again under a new id", async () => {
    const h = harness();
    const done = await h.manager.send("p", [{ uri: "/a" }], [3]);
    const failed = await h.manager.send("p", [{ uri: "file:///b%20c.txt" }], [4]);
    h.emit({ type: "state", id: done, direction: "out", peerId: "p", state: "completed" });
    h.emit({
      type: "state",
      id: failed,
      direction: "out",
      peerId: "p",
      state: "failed",
      error: "timeout",
    });
    expect(h.manager.canRetry(done)).toBe(false);
    expect(await h.manager.retry(done)).toBeNull();
    expect(h.manager.canRetry(failed)).toBe(true);
    const again = await h.manager.retry(failed);
    expect(again).not.toBeNull();
    expect(again).not.toBe(failed);
    expect(h.manager.get(failed)).toBeUndefined();
    const record = h.manager.get(again!)!;
    expect(record).toMatchObject({ state: "connecting", totalBytes: 4 });
    expect(record.files[0]!.name).toBe("b c.txt");
    expect(h.bridge.calls.at(-1)).toEqual([
      "send",
      again,
      "p",
      [{ uri: "file:///b%20c.txt" }],
      failed,
    ]);
  });

  it("leaves a failed record with the error read when the core refuses a send", async () => {
    const h = harness({}, true);
    await expect(h.manager.send("p", [{ uri: "/a" }], [1])).rejects.toThrow("invalid transfer id");
    expect(h.manager.list()[0]).toMatchObject({ state: "failed", error: "read" });
    await expect(h.manager.send("p", [])).rejects.toThrow("nothing to send");
  });

  it.each([
    ["file:///home/ann/My%20Photo.jpg", "My Photo.jpg"],
    ["C:\\Users\\ann\\report.pdf", "report.pdf"],
    ["file:///tmp/x.txt?v=1#top", "x.txt"],
    ["/tmp/folder/", "folder"],
    ["/tmp/100%.txt", "100%.txt"],
    ["", "file"],
  ])("names %s as %s", (uri, name) => {
    expect(fileNameFromUri(uri)).toBe(name);
  });

  it("loads a stored record that is not final as failed connection_lost", () => {
    const h = harness({
      history: [
        {
          id: "x",
          direction: "in",
          peerId: "p",
          files: [],
          totalBytes: 9,
          state: "transferring",
          createdAt: 1,
          updatedAt: 2,
        },
        {
          id: "x",
          direction: "in",
          peerId: "p",
          files: [],
          totalBytes: 9,
          state: "completed",
          createdAt: 1,
          updatedAt: 2,
        },
        { direction: "in" },
        "junk",
      ],
    });
    expect(h.manager.list()).toHaveLength(1);
    expect(h.manager.get("x")).toMatchObject({
      state: "failed",
      error: "connection_lost",
      bytes: 0,
    });
    expect(harness({ history: { not: "an array" } }).manager.list()).toEqual([]);
  });

  it("keeps an unfinished send with its sources and offers to resume it after a restart", async () => {
    const first = harness();
    const id = await first.manager.send("p", [{ uri: "/big.bin" }], [256]);
    first.emit({ type: "progress", id, bytes: 100, totalBytes: 256, fileIndex: 0 });
    const stored = first.saved.at(-1)!;
    expect(stored.pending.map((p) => p.record.id)).toEqual([id]);
    expect(stored.pending[0]!.sources).toEqual([{ uri: "/big.bin" }]);
    expect(stored.history).toEqual([]);

    const second = harness({ history: stored.history, pending: stored.pending });
    expect(second.manager.get(id)).toMatchObject({ state: "failed", error: "connection_lost" });
    expect(second.manager.canRetry(id)).toBe(true);
    const again = await second.manager.retry(id);
    expect(second.bridge.calls.at(-1)).toEqual(["send", again, "p", [{ uri: "/big.bin" }], id]);
    const after = second.saved.at(-1)!;
    expect(after.pending.map((p) => p.record.id)).toEqual([again]);

    second.emit({ type: "state", id: again!, direction: "out", peerId: "p", state: "completed" });
    const end = second.saved.at(-1)!;
    expect(end.pending).toEqual([]);
    expect(end.history.map((r) => r.id)).toEqual([again]);
  });

  it("answers the older of two offers from one device first", () => {
    const h = harness();
    h.emit(offer("first"));
    h.clock.now += 10;
    h.emit(offer("second"));
    expect(h.manager.pendingOffers().map((r) => r.id)).toEqual(["first", "second"]);
    expect(h.offers.map((r) => r.id)).toEqual(["first", "second"]);
  });

  it("accepts automatically for a trusted device into the chosen folder", () => {
    const h = harness({ autoAccept: (p) => p === "trusted", destination: () => "/in" });
    h.emit(offer("a", "trusted"));
    expect(h.manager.pendingOffers()).toEqual([]);
    expect(h.offers).toEqual([]);
    expect(h.bridge.calls).toEqual([["accept", "a", "/in"]]);
  });

  it("does nothing when a completed incoming transfer is cancelled", async () => {
    const h = harness();
    h.emit(offer("in1"));
    await h.manager.accept("in1");
    h.emit({ type: "state", id: "in1", direction: "in", peerId: "peer1", state: "completed" });
    const saves = h.saved.length;
    await h.manager.cancel("in1");
    expect(h.manager.get("in1")?.state).toBe("completed");
    expect(h.bridge.calls.filter((c) => c[0] === "cancel")).toEqual([]);
    expect(h.saved.length).toBe(saves);
    expect(h.finished.map((r) => [r.id, r.autoAccepted])).toEqual([["in1", true]]);
  });

  it("creates records for state events of unknown transfers and drops the rest", () => {
    const h = harness();
    h.emit({ type: "state", id: "gone", direction: "in", peerId: "p", state: "failed" });
    h.emit({ type: "progress", id: "gone", bytes: 1, totalBytes: 1, fileIndex: 0 });
    expect(h.manager.list()).toEqual([]);
    h.emit({ type: "state", id: "new", direction: "in", peerId: "p", state: "transferring" });
    h.emit({ type: "file", id: "new", fileIndex: 1, name: "b.png", size: 3, uri: "/d/b.png" });
    expect(h.manager.get("new")!.files).toEqual([
      { name: "", size: 0 },
      { name: "b.png", size: 3, uri: "/d/b.png", done: true },
    ]);
  });
});

describe("transfer events", () => {
  it.each([
    [
      { type: "state", id: "a", direction: "sideways", peerId: 3, state: "waiting", error: "" },
      { type: "state", id: "a", direction: "out", peerId: "", state: "waiting" },
    ],
    [{ type: "state", id: "a", state: "paused" }, null],
    [
      { type: "progress", id: "a", bytes: "5", totalBytes: Infinity },
      { type: "progress", id: "a", bytes: 0, totalBytes: 0, fileIndex: 0 },
    ],
    [
      {
        type: "offer",
        id: "a",
        files: [{ name: "x", size: 2, type: "" }, { size: 1 }, "y"],
        totalBytes: 2,
      },
      { type: "offer", id: "a", peerId: "", files: [{ name: "x", size: 2 }], totalBytes: 2 },
    ],
    [{ type: "file", id: "", name: "x" }, null],
    [{ type: "other", id: "a" }, null],
    [null, null],
  ])("reads %j", (payload, event) => {
    expect(parseTransferEvent(payload)).toEqual(event);
  });
});

describe("transfer keys", () => {
  const own = generateIdentity();
  const other = generateIdentity();
  const group = generateGroupKey();
  const device = (identity = other, extra = {}) => ({
    id: deviceIdOf(identity.publicKey),
    name: "B",
    platform: "linux",
    publicKey: identity.publicKey,
    paired: true,
    isCurrent: false,
    trustState: "trusted",
    ...extra,
  });

  it("gives both devices of a pair the same 32-byte key", () => {
    const mine = transferKeyForDevice(own, other, group);
    expect(mine).toBe(transferKeyForDevice(other, own, group));
    expect(atob(mine)).toHaveLength(32);
  });

  it("leaves out the current, unpaired, revoked and mismatched devices", () => {
    const keys = deriveTransferKeys(own, group, [
      device(),
      device(generateIdentity(), { isCurrent: true }),
      device(generateIdentity(), { paired: false }),
      device(generateIdentity(), { trustState: "revoked" }),
      device(generateIdentity(), { id: "wrongid00000" }),
    ]);
    expect(Object.keys(keys)).toEqual([device().id]);
  });

  it("skips an unchanged fingerprint and pushes again after a failure", async () => {
    const pushes: Record<string, string>[] = [];
    let fail = false;
    const push = createTransferKeyPusher({
      setTransferKeys: async (keys) => {
        pushes.push(keys);
        if (fail) throw new Error("transfer key is not 32 bytes");
      },
      identity: () => own,
      groupKey: () => group,
      devices: () => [device()],
    });
    await push(true);
    await push(false);
    expect(pushes).toHaveLength(1);
    await push(true);
    expect(pushes).toHaveLength(2);
    fail = true;
    await push(true);
    fail = false;
    await push(false);
    expect(pushes).toHaveLength(4);
    await push(false);
    expect(pushes).toHaveLength(4);
  });

  it("swallows keys that are not loaded yet", async () => {
    const set = vi.fn(async () => {});
    const push = createTransferKeyPusher({
      setTransferKeys: set,
      identity: () => {
        throw new Error("Keys not hydrated");
      },
      groupKey: () => group,
      devices: () => [],
    });
    await expect(push(true)).resolves.toBeUndefined();
    expect(set).not.toHaveBeenCalled();
  });
});
