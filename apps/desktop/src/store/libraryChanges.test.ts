// Library changes between pages: own origin ignored, bursts coalesced, catching up by revision.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  LibraryChangeReceiver,
  type LibraryChange,
  type LibraryChangeHooks,
} from "./libraryChanges";

const change = (fields: Partial<LibraryChange>): LibraryChange => ({
  revision: 1,
  origin: "strip",
  scope: "clips",
  operation: "upsert",
  ids: [],
  ...fields,
});

describe("receiving library changes", () => {
  let calls: string[];
  let revision: number;
  let seen: number;
  let deliver: (change: LibraryChange) => void;
  let receiver: LibraryChangeReceiver;
  const win = new EventTarget();
  const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });

  beforeEach(() => {
    vi.useFakeTimers();
    calls = [];
    revision = 0;
    seen = 0;
    const hooks: LibraryChangeHooks = {
      origin: "main",
      listen: (handler) => {
        deliver = handler;
        return () => undefined;
      },
      refreshIds: async (ids) => void calls.push(`ids:${ids.join(",")}`),
      refreshAll: async () => void calls.push("all"),
      refreshTrash: async () => void calls.push("trash"),
      push: () => void calls.push("push"),
      revision: async () => revision,
      seen: () => seen,
      raise: (value) => {
        seen = Math.max(seen, value);
      },
      target: { window: win, document: doc },
    };
    receiver = new LibraryChangeReceiver(hooks);
    receiver.install();
  });

  afterEach(() => {
    receiver.close();
    vi.useRealTimers();
  });

  it("ignores its own origin and refreshes only the named ids of a burst, once", async () => {
    deliver(change({ origin: "main", ids: ["x"] }));
    deliver(change({ ids: ["a"], revision: 3 }));
    await vi.advanceTimersByTimeAsync(10);
    deliver(change({ ids: ["b", "a"], revision: 4 }));
    expect(calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(6);
    expect(calls).toEqual(["ids:a,b"]);
    expect(seen).toBe(4);
  });

  it("reloads everything for a reset or an empty change, and the Trash for a delete", async () => {
    deliver(change({ operation: "reset" }));
    await vi.advanceTimersByTimeAsync(16);
    deliver(change({ operation: "delete", ids: ["a"] }));
    await vi.advanceTimersByTimeAsync(16);
    expect(calls).toEqual(["all", "trash", "ids:a", "trash"]);
  });

  it("asks sync to push before refreshing a change from the command endpoint", async () => {
    deliver(change({ origin: "cli", operation: "reset" }));
    await vi.advanceTimersByTimeAsync(16);
    expect(calls).toEqual(["push", "all", "trash"]);
  });

  it("catches up once when the window comes back and the revision moved on", async () => {
    revision = 7;
    win.dispatchEvent(new Event("focus"));
    win.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["all", "trash"]);
    expect(seen).toBe(7);
    doc.dispatchEvent(new Event("visibilitychange"));
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toEqual(["all", "trash"]);
  });
});
