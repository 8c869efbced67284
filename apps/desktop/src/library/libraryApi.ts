// The pages' side of the native library: one store per surface, full clip details through a
// 200-card cache, prefetching, full-text search in chunks, and mutation batches.
import type { ClipCard } from "@tarno/core/card";
import {
  projectLibraryItem,
  type CardPreviewEntry,
  type LibraryChangeEvent,
  type LibraryItem,
  type LibraryItemDetail,
  type LibraryPage,
  type LibraryQuery,
  type LibrarySurface,
} from "@tarno/core/library";
import { isDesktopHost, listen, type JsonCommandName } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { logDebug, logWarn } from "../errors/log";
import { markPerf, measurePerf } from "../foundations/perf";
import { pagePlatform } from "../foundations/detect";
import { PagedLibraryStore, type LibraryStoreDeps } from "./pagedLibraryStore";

export const NATIVE_LIBRARY_KEY_PREFIX = "tarno.nativeLibraryV2.";
export const DETAIL_CACHE_SIZE = 200;
export const PREVIEW_CHUNK = 400;
export const SEARCH_CALL_LIMIT = 200;
export const SEARCH_DEFAULT_LIMIT = 80;
export const SEARCH_CANCELLED = "search cancelled";

export interface SearchOptions {
  types?: readonly string[] | null;
  pinned?: boolean | null;
  collectionId?: string | null;
  limit?: number;
  /** Searches of one lane replace each other; searches of different lanes run side by side. */
  lane?: string;
}

export interface MutationResult {
  changed: number;
  revision: number;
}

/** The file clip's text from its blob; null when it has none to give. */
export type FileTextLoader = (detail: LibraryItemDetail) => Promise<string | null>;

function readSwitch(surface: string): string | null {
  try {
    return localStorage.getItem(NATIVE_LIBRARY_KEY_PREFIX + surface);
  } catch {
    return null;
  }
}

/** Inside the desktop shell, unless the surface's switch reads "0". */
export function nativeLibraryEnabled(surface: string): boolean {
  return isDesktopHost() && readSwitch(surface) !== "0";
}

export function nativeLibraryActive(surface: LibrarySurface): boolean {
  return nativeLibraryEnabled(surface) && !libraryStoreFor(surface).failed;
}

// Replaceable in tests: the bridge call, rejecting with the core's error text.
type CallFn = <T>(command: JsonCommandName, args: Record<string, unknown>) => Promise<T>;
const nativeCall: CallFn = <T>(command: JsonCommandName, args: Record<string, unknown>) =>
  invokeNative<T>(command, args, NO_PREVIEW, { announce: false });
let call: CallFn = nativeCall;

const stores = new Map<LibrarySurface, PagedLibraryStore>();
const changeListeners = new Set<(ids: string[] | null) => void>();
const detailCache = new Map<string, ClipCard>();
const prefetching = new Map<string, Promise<ClipCard | null>>();
let fileTextLoader: FileTextLoader | null = null;
let searchCounter = 0;
/** The search in progress of each lane. */
const currentSearch = new Map<string, string>();

function onChangeEvent(change: LibraryChangeEvent): void {
  detailCache.clear();
  const ids = change.ids && change.ids.length > 0 ? [...change.ids] : null;
  for (const listener of [...changeListeners]) {
    try {
      listener(ids);
    } catch (error) {
      logWarn("library.change.listener.failed", {}, error);
    }
  }
}

function storeDeps(surface: LibrarySurface): LibraryStoreDeps {
  return {
    call: (command, args) => call(command, args),
    listen: (event, handler) => listen<LibraryChangeEvent>(event, handler),
    enabled: () => nativeLibraryEnabled(surface),
    platform: () => pagePlatform(),
    sleep: (ms) => new Promise((done) => setTimeout(done, ms)),
    log: (level, event, fields, error) =>
      level === "debug" ? logDebug(event, fields) : logWarn(event, fields, error),
    mark: markPerf,
    measure: (name, start, end) => void measurePerf(name, start, end),
    now: () => new Date(),
    onChangeEvent,
  };
}

/** The surface's store, made on first use: one per surface and page. */
export function libraryStoreFor(surface: LibrarySurface): PagedLibraryStore {
  let store = stores.get(surface);
  if (!store) {
    store = new PagedLibraryStore(surface, storeDeps(surface));
    stores.set(surface, store);
  }
  return store;
}

/** Registers the reader of file clips' texts (the clip store gives one). */
export function setFileTextLoader(loader: FileTextLoader | null): void {
  fileTextLoader = loader;
}

function remember(card: ClipCard): void {
  detailCache.delete(card.id);
  detailCache.set(card.id, card);
  while (detailCache.size > DETAIL_CACHE_SIZE) {
    const oldest = detailCache.keys().next().value as string;
    detailCache.delete(oldest);
  }
}

async function detail(id: string): Promise<ClipCard | null> {
  const answer = await call<LibraryItemDetail | null>("clip_detail", { id });
  if (!answer) return null;
  let text = answer.content;
  if (answer.type === "file" && text === "" && answer.blob && fileTextLoader) {
    try {
      text = (await fileTextLoader(answer)) ?? answer.content;
    } catch {
      text = answer.content;
    }
  }
  const card = projectLibraryItem(answer, text, pagePlatform());
  for (const store of stores.values()) store.hydrate(card);
  remember(card);
  return card;
}

function prefetch(id: string): Promise<ClipCard | null> {
  const cached = detailCache.get(id);
  if (cached) return Promise.resolve(cached);
  for (const store of stores.values()) if (store.hydrated(id)) return Promise.resolve(null);
  let running = prefetching.get(id);
  if (!running) {
    running = detail(id)
      .catch(() => null)
      .finally(() => prefetching.delete(id));
    prefetching.set(id, running);
  }
  return running;
}

/** Card excerpts of search results, asked in chunks all at once; a failed chunk gives nothing. */
async function fillSearchPreviews(cards: ClipCard[]): Promise<ClipCard[]> {
  const wanted = cards
    .filter((card) => card.body === undefined && card.cardPreview === undefined && !card.concealed)
    .map((card) => card.id);
  if (wanted.length === 0) return cards;
  const chunks: string[][] = [];
  for (let at = 0; at < wanted.length; at += PREVIEW_CHUNK) {
    chunks.push(wanted.slice(at, at + PREVIEW_CHUNK));
  }
  const answers = await Promise.all(
    chunks.map((ids) =>
      call<CardPreviewEntry[]>("clip_card_previews", { ids }).catch(() => [] as CardPreviewEntry[]),
    ),
  );
  const byId = new Map(answers.flat().map((entry) => [entry.id, entry]));
  return cards.map((card) => {
    const entry = byId.get(card.id);
    if (!entry) return card;
    let next = card;
    if (entry.preview && card.body === undefined) next = { ...next, cardPreview: entry.preview };
    if (entry.link && card.link === undefined) next = { ...next, link: entry.link };
    return next;
  });
}

async function search(text: string, options: SearchOptions = {}): Promise<ClipCard[]> {
  searchCounter += 1;
  const requestId = `renderer-${searchCounter}`;
  const lane = options.lane ?? "";
  const previous = currentSearch.get(lane);
  if (previous !== undefined) {
    call("cancel_search", { requestId: previous }).catch(() => undefined);
  }
  currentSearch.set(lane, requestId);
  markPerf("search-start");
  try {
    const want = Math.max(1, options.limit ?? SEARCH_DEFAULT_LIMIT);
    const collected: LibraryItem[] = [];
    const seen = new Set<string>();
    let offset = 0;
    let cursor: unknown = null;
    for (;;) {
      const page = await call<LibraryPage>("library_search", {
        query: {
          requestId,
          text,
          types: options.types ?? null,
          pinned: options.pinned ?? null,
          collectionId: options.collectionId ?? null,
          limit: Math.min(want - collected.length, SEARCH_CALL_LIMIT),
          offset,
          cursor,
        },
      });
      offset += page.items.length;
      cursor = page.nextCursor ?? null;
      for (const item of page.items) {
        if (seen.has(item.id)) continue;
        seen.add(item.id);
        collected.push(item);
      }
      if (!page.hasMore || page.items.length === 0 || collected.length >= want) break;
      if (currentSearch.get(lane) !== requestId) throw new Error(SEARCH_CANCELLED);
    }
    const platform = pagePlatform();
    return await fillSearchPreviews(
      collected.map((item) => projectLibraryItem(item, null, platform)),
    );
  } finally {
    if (currentSearch.get(lane) === requestId) currentSearch.delete(lane);
    markPerf("search-end");
    measurePerf("search", "search-start", "search-end");
  }
}

export const libraryApi = {
  page: (query: LibraryQuery) => call<LibraryPage>("library_page", { query }),
  previewMainCards: (ids: readonly string[]) => libraryStoreFor("main").previewCards(ids),
  search,
  detail,
  onChange(listener: (ids: string[] | null) => void): () => void {
    changeListeners.add(listener);
    return () => changeListeners.delete(listener);
  },
  hydratedClip: (id: string): ClipCard | undefined => detailCache.get(id),
  prefetch,
  mutate: (batch: Record<string, unknown>) => call<MutationResult>("mutate_clips", { batch }),
  optimisticPinned(id: string, pinned: boolean): void {
    for (const store of stores.values()) store.setPinned(id, pinned);
  },
  adjustCollectionCount: (id: string, delta: number) =>
    libraryStoreFor("main").adjustCollectionCount(id, delta),
  refreshMainItems: (ids: readonly string[]) => libraryStoreFor("main").refreshItems(ids),
  reloadMainCounts: () => libraryStoreFor("main").reloadCounts(),
  reloadMain: () => libraryStoreFor("main").reload(),
  syncMainAfterCapture: () => libraryStoreFor("main").syncAfterCapture(),
};

/** For tests: a fresh module state over the given command function. */
export function resetLibraryApiForTests(next?: CallFn): void {
  stores.clear();
  changeListeners.clear();
  detailCache.clear();
  prefetching.clear();
  fileTextLoader = null;
  searchCounter = 0;
  currentSearch.clear();
  call = next ?? nativeCall;
}
