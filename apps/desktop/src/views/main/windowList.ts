// The list the main window shows: the core's paged list inside the desktop host; outside it that
// list never starts, so the page's clip store, which holds the whole library, serves instead.
import type { ClipCard } from "@tarno/core/card";
import type { LibraryView } from "../../library/useLibraryView";

export interface WindowList {
  clips: readonly ClipCard[];
  hasMore: boolean;
  /** Every clip in the library, null until the core has counted them. */
  total: number | null;
  loadMore(): Promise<void>;
}

const nothingMore = () => Promise.resolve();

export function windowList(
  native: LibraryView,
  storeCards: readonly ClipCard[],
  desktop: boolean,
): WindowList {
  if (!desktop)
    return { clips: storeCards, hasMore: false, total: storeCards.length, loadMore: nothingMore };
  return {
    clips: native.clips,
    hasMore: native.hasMore,
    total: native.totalCount ?? native.counts?.total ?? null,
    loadMore: native.loadMore,
  };
}
