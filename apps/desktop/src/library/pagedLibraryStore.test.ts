// The paged store over an in-memory core: start-up, change routing, targeted refreshes, caps,
// reload coalescing, queries and collection count overrides.
import { describe, expect, it } from "vitest";
import type { LibraryChangeEvent, LibrarySurface } from "@tarno/core/library";
import { PagedLibraryStore, type LibraryStoreDeps } from "./pagedLibraryStore";
import { FakeLibraryCore, fakeClip } from "./testing/fakeLibraryCore";

interface Harness {
  core: FakeLibraryCore;
  store: PagedLibraryStore;
  emit(change: LibraryChangeEvent): void;
  sleeps: number[];
  logs: string[];
}

function harness(surface: LibrarySurface, count: number, enabled = true): Harness {
  const core = new FakeLibraryCore(count);
  const handlers: ((change: LibraryChangeEvent) => void)[] = [];
  const sleeps: number[] = [];
  const logs: string[] = [];
  const deps: LibraryStoreDeps = {
    call: core.call,
    listen: (_event, handler) => {
      handlers.push(handler);
      return () => undefined;
    },
    enabled: () => enabled,
    platform: () => "linux",
    sleep: async (ms) => {
      sleeps.push(ms);
    },
    log: (_level, event) => logs.push(event),
    mark: () => undefined,
    measure: () => undefined,
    now: () => new Date(Date.UTC(2026, 0, 2)),
  };
  const store = new PagedLibraryStore(surface, deps);
  return { core, store, emit: (change) => handlers.forEach((h) => h(change)), sleeps, logs };
}

/** Lets every queued promise settle. */
async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await new Promise((done) => setTimeout(done, 0));
}

const ids = (store: PagedLibraryStore) => store.snapshot.map((card) => card.id);

describe("routing library changes", () => {
  const cases: [string, LibraryChangeEvent, LibrarySurface, "ignore" | "targeted" | "reload"][] = [
    [
      "own membership",
      { scope: "clips", operation: "membership", origin: "main", ids: ["c000001"] },
      "main",
      "ignore",
    ],
    [
      "another's membership",
      { scope: "clips", operation: "membership", origin: "main", ids: ["c000001"] },
      "strip",
      "targeted",
    ],
    [
      "upsert with ids",
      { scope: "clips", operation: "upsert", origin: "cli", ids: ["c000001"] },
      "strip",
      "targeted",
    ],
    [
      "upsert without ids",
      { scope: "clips", operation: "upsert", origin: "cli", ids: [] },
      "strip",
      "reload",
    ],
    [
      "delete",
      { scope: "clips", operation: "delete", origin: "main", ids: ["c000001"] },
      "strip",
      "reload",
    ],
    ["reset", { scope: "clips", operation: "reset", origin: "main", ids: [] }, "main", "reload"],
    [
      "another scope",
      { scope: "collections", operation: "upsert", origin: "main", ids: ["x"] },
      "strip",
      "ignore",
    ],
  ];
  it.each(cases)("%s", async (_name, change, surface, decision) => {
    const h = harness(surface, 5);
    await h.store.start();
    const before = h.core.calls.length;
    h.emit(change);
    await settle();
    const commands = h.core.calls.slice(before).map((call) => call.command);
    if (decision === "ignore") expect(commands).toEqual([]);
    if (decision === "targeted") {
      expect(commands).toEqual(["clip_detail", "app_bootstrap"]);
    }
    if (decision === "reload") expect(commands).toContain("library_page");
  });
});

describe("start-up", () => {
  it("bootstraps once, with counts, and keeps its listener", async () => {
    const h = harness("strip", 150);
    await Promise.all([h.store.start(), h.store.start()]);
    expect(h.core.count("app_bootstrap")).toBe(1);
    expect(h.store.loaded).toBe(true);
    expect(h.store.snapshot).toHaveLength(80);
    expect(h.store.hasMore).toBe(true);
    expect(h.store.counts?.total).toBe(150);
    expect(h.store.isListening).toBe(true);
  });

  it("retries three times at 120, 240 and 360 ms, then fails over to the clip store", async () => {
    const h = harness("strip", 3);
    h.core.failing.set("app_bootstrap", "database is locked");
    await h.store.start();
    expect(h.sleeps).toEqual([120, 240, 360]);
    expect(h.store.failed).toBe(true);
    expect(h.store.loaded).toBe(true);
    expect(h.store.snapshot).toEqual([]);
    expect(h.logs.filter((e) => e === "library.native.bootstrap.retry")).toHaveLength(3);
    expect(h.logs).toContain("library.native.bootstrap.failed");
    // A later start tries once more, without new retries.
    h.core.failing.delete("app_bootstrap");
    h.sleeps.length = 0;
    await h.store.start();
    expect(h.store.failed).toBe(false);
    expect(h.store.snapshot).toHaveLength(3);
  });

  it("never bootstraps with the surface's switch off", async () => {
    const h = harness("strip", 3, false);
    await h.store.start();
    await h.store.setQuery({ pinned: true });
    expect(h.core.count("app_bootstrap")).toBe(0);
  });
});

describe("targeted refresh", () => {
  it("moves a re-copied clip to the top without a reload", async () => {
    const h = harness("strip", 150);
    await h.store.start();
    const old = h.core.clips.find((clip) => clip.id === "c000100")!;
    old.copiedAt = new Date(Date.UTC(2026, 0, 1, 5)).toISOString();
    const before = h.store.snapshot;
    await h.store.refreshItems(["c000100"]);
    expect(ids(h.store)[0]).toBe("c000100");
    expect(ids(h.store)).toHaveLength(80);
    expect(h.core.count("library_page")).toBe(0);
    // Untouched cards keep their identity.
    expect(h.store.snapshot[1]).toBe(before[0]);
  });

  it("drops a clip whose new place lies beyond the loaded pages", async () => {
    const h = harness("strip", 150);
    await h.store.start();
    h.core.clips.find((clip) => clip.id === "c000140")!.copiedAt = "2025-01-01T00:00:00.000Z";
    await h.store.refreshItems(["c000140"]);
    expect(ids(h.store)).not.toContain("c000140");
    expect(ids(h.store)).toHaveLength(79);
  });

  it("inserts a new clip at its place and removes one that left the query", async () => {
    const h = harness("strip", 10);
    await h.store.start();
    h.core.clips.push(fakeClip(50));
    await h.store.refreshItems(["c000050"]);
    expect(ids(h.store)[0]).toBe("c000050");
    h.core.clips.find((clip) => clip.id === "c000050")!.deletedAt = "2026-01-02T00:00:00.000Z";
    await h.store.refreshItems(["c000050"]);
    expect(ids(h.store)).not.toContain("c000050");
  });
});

describe("pages and caps", () => {
  it("the strip stops at 1,000 cards", async () => {
    const h = harness("strip", 1300);
    await h.store.start();
    while (h.store.hasMore) await h.store.loadMore();
    expect(h.store.snapshot).toHaveLength(1000);
    expect(new Set(ids(h.store)).size).toBe(1000);
    expect(ids(h.store)[0]).toBe("c001300");
    expect(h.store.hasMore).toBe(false);
  });

  it("the tray keeps 20 and main has no cap", async () => {
    const tray = harness("tray", 50);
    await tray.store.start();
    expect(tray.store.snapshot).toHaveLength(20);
    expect(tray.store.hasMore).toBe(false);
    const main = harness("main", 250);
    await main.store.start();
    await main.store.loadMore();
    await main.store.loadMore();
    expect(main.store.snapshot).toHaveLength(250);
    expect(main.store.hasMore).toBe(false);
  });

  it("a reload fetches as many cards as are shown, page by page", async () => {
    const h = harness("main", 400);
    await h.store.start();
    await h.store.loadMore();
    await h.store.loadMore();
    h.core.clips.push(fakeClip(900));
    const pagesBefore = h.core.count("library_page");
    await h.store.reload();
    expect(h.core.count("library_page") - pagesBefore).toBe(3);
    expect(ids(h.store)[0]).toBe("c000900");
    expect(h.store.snapshot).toHaveLength(300);
    expect(h.store.hasMore).toBe(true);
  });
});

describe("reload coalescing", () => {
  it("a second and third reload while one runs share one follow-up", async () => {
    const h = harness("strip", 30);
    await h.store.start();
    h.core.hold("library_page");
    const first = h.store.reload();
    const second = h.store.reload();
    const third = h.store.reload();
    expect(second).toBe(third);
    expect(first).not.toBe(second);
    h.core.release("library_page");
    await Promise.all([first, second, third]);
    expect(h.core.count("library_page")).toBe(2);
  });

  it("a reply of an older generation is dropped", async () => {
    const h = harness("strip", 30);
    await h.store.start();
    h.core.hold("library_page");
    const pinnedOnly = h.store.setQuery({ pinned: true });
    await settle();
    const all = h.store.setQuery({ types: ["text"] });
    h.core.clips[0]!.pinned = true;
    h.core.release("library_page");
    await Promise.all([pinnedOnly, all]);
    expect(h.store.snapshot).toHaveLength(30);
    expect(h.store.queryKey).toContain('"types":["text"]');
  });
});

describe("queries and counts", () => {
  it("setQuery with the same key does nothing, whatever its limit or cursor", async () => {
    const h = harness("main", 30);
    await h.store.setQuery({ pinned: true, limit: 10 });
    const pages = h.core.count("library_page");
    await h.store.setQuery({ pinned: true, limit: 50, cursor: { copiedAt: "x", id: "y" } });
    expect(h.core.count("library_page")).toBe(pages);
    const sent = h.core.calls.find((call) => call.command === "library_page")!.args;
    expect(sent).toEqual({ query: { pinned: true, limit: 100 } });
  });

  it("a collection count set locally wins until the core agrees", async () => {
    const h = harness("main", 3);
    h.core.collectionCounts = { k: 4 };
    await h.store.start();
    h.store.adjustCollectionCount("k", +1);
    expect(h.store.collectionCounts.k).toBe(5);
    await h.store.reloadCounts();
    expect(h.store.collectionCounts.k).toBe(5);
    h.core.collectionCounts = { k: 5 };
    await h.store.reloadCounts();
    h.core.collectionCounts = { k: 7 };
    await h.store.reloadCounts();
    expect(h.store.collectionCounts.k).toBe(7);
    h.store.adjustCollectionCount("k", -10);
    expect(h.store.collectionCounts.k).toBe(0);
  });

  it("setPinned moves the pinned count and never below zero", async () => {
    const h = harness("main", 3);
    await h.store.start();
    h.store.setPinned("c000001", true);
    expect(h.store.counts?.pinned).toBe(1);
    expect(h.store.card("c000001")).toMatchObject({ pinned: true, favorite: true });
    h.store.setPinned("c000001", true);
    expect(h.store.counts?.pinned).toBe(1);
    h.store.setPinned("c000001", false);
    h.store.setPinned("c000002", false);
    expect(h.store.counts?.pinned).toBe(0);
  });
});

describe("card previews", () => {
  it("non-main surfaces fill the excerpt of published cards, never of concealed ones", async () => {
    const h = harness("strip", 2);
    h.core.clips.push(fakeClip(3, { sensitive: true, content: "ghp_secret" }));
    await h.store.start();
    await settle();
    const previewCalls = h.core.calls.filter((call) => call.command === "clip_card_previews");
    expect(previewCalls).toHaveLength(1);
    expect(previewCalls[0]!.args.ids).toEqual(["c000002", "c000001"]);
    expect(h.store.card("c000001")?.cardPreview).toBe("the text of clip 1");
    expect(h.store.card("c000003")).toMatchObject({ concealed: true, preview: "••••••••••••" });
    expect(h.store.card("c000003")?.cardPreview).toBeUndefined();
  });
});
