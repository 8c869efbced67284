import { describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import type { LibraryCounts } from "@tarno/core/library";
import type { LibraryView } from "../../library/useLibraryView";
import { windowList } from "./windowList";

const card = (id: string) => ({ id }) as ClipCard;
const storeCards = ["s1", "s2", "s3"].map(card);

function nativeList(over: Partial<LibraryView> = {}): LibraryView {
  return {
    clips: [card("n1")],
    failed: false,
    loaded: true,
    hasMore: true,
    loadingMore: false,
    counts: { total: 40 } as LibraryCounts,
    totalCount: 41,
    collectionCounts: {},
    loadMore: vi.fn(() => Promise.resolve()),
    ...over,
  };
}

describe("the main window's list", () => {
  it("outside the application is the clip store's, whole, whatever the unstarted core list holds", async () => {
    const native = nativeList();
    const list = windowList(native, storeCards, false);
    expect(list.clips).toBe(storeCards);
    expect(list).toMatchObject({ hasMore: false, total: 3 });
    await list.loadMore();
    expect(native.loadMore).not.toHaveBeenCalled();
    expect(windowList(native, [], false)).toMatchObject({ clips: [], total: 0 });
  });

  it.each([
    ["the core's total", {}, 41],
    ["the counts' total before the core's", { totalCount: null }, 40],
    ["nothing before either", { totalCount: null, counts: null }, null],
  ])("inside the application is the core's paged list, counted by %s", (_, over, total) => {
    const native = nativeList(over);
    const list = windowList(native, storeCards, true);
    expect(list.clips).toBe(native.clips);
    expect(list).toMatchObject({ hasMore: true, total });
    expect(list.loadMore).toBe(native.loadMore);
  });

  it("inside the application stays the core's even while it is empty", () => {
    const native = nativeList({
      clips: [],
      loaded: false,
      hasMore: false,
      totalCount: null,
      counts: null,
    });
    expect(windowList(native, storeCards, true).clips).toEqual([]);
  });
});
