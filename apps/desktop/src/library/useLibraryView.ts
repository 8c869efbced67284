// A view's subscription to a surface's paged list: its cards and list state, started (or given
// its query) whenever the surface or the query's key changes inside the desktop shell.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  libraryQueryKey,
  type LibraryCounts,
  type LibraryQuery,
  type LibrarySurface,
} from "@tarno/core/library";
import { isDesktopHost } from "../bridge";
import { logWarn } from "../errors/log";
import { libraryStoreFor } from "./libraryApi";

export interface LibraryView {
  clips: readonly ClipCard[];
  failed: boolean;
  /** True only when the store is loaded for this very query. */
  loaded: boolean;
  hasMore: boolean;
  loadingMore: boolean;
  counts: LibraryCounts | null;
  totalCount: number | null;
  collectionCounts: Readonly<Record<string, number>>;
  loadMore(): Promise<void>;
}

export function useLibraryView(surface: LibrarySurface, query?: LibraryQuery): LibraryView {
  const store = libraryStoreFor(surface);
  useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.version,
  );
  const key = query ? libraryQueryKey(query) : null;
  useEffect(() => {
    if (!isDesktopHost()) return;
    const work = query ? store.setQuery(query) : store.start();
    work.catch((error: unknown) => logWarn("library.view.start.failed", { surface }, error));
    // The query object may be new on every render; its key says whether it changed.
  }, [store, surface, key]);
  const ownKey = key ?? libraryQueryKey({});
  return useMemo(
    () => ({
      clips: store.snapshot,
      failed: store.failed,
      loaded: store.loaded && (store.queryKey ?? libraryQueryKey({})) === ownKey,
      hasMore: store.hasMore,
      loadingMore: store.loadingMore,
      counts: store.counts,
      totalCount: store.totalCount,
      collectionCounts: store.collectionCounts,
      loadMore: () => store.loadMore(),
    }),
    // Rebuilt on every store version.
    [store, store.version, ownKey],
  );
}
