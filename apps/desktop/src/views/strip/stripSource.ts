// Where the paste strip's clips come from: the native paged list of the "strip" surface, or, when
// that is switched off or fails, the page's clip store. The clip store is started only when it is
// needed (the store source, pin, delete, a paste's record), since it reads the whole library.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { LibraryItemDetail } from "@tarno/core/library";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { libraryApi, libraryStoreFor, nativeLibraryEnabled } from "../../library/libraryApi";
import { setPasteSources } from "../../platform/adapter";
import type { PasteClipSource } from "../../paste/clipboardActions";
import { isDesktopHost } from "../../bridge";
import { logWarn } from "../../errors/log";
import { runtimeContext } from "../../runtime/runtimeContext";
import { SqliteStorage } from "../../storage/sqliteStorage";
import { ClipRepo, type ClipRepoEngine } from "../../store/clipRepo";
import { installClipStore } from "../../store/clipStore";
import { pageStoreOver } from "../../store/pageStore";
import { setKitImages } from "../kit/loaders";
import { recentForStrip } from "./stripModel";

let repo: ClipRepo | null = null;

/** Tests give the strip a clip store over a storage of their own; null makes it afresh. */
export function setStripRepoForTests(next: ClipRepo | null): void {
  repo = next;
  if (next) installStripClipStore();
}

let settingsRecord: SqliteStorage | null = null;

/** The strip page's clip store, made on first use. */
export function stripRepo(): ClipRepo {
  repo ??= new ClipRepo({
    engine: async () => (await runtimeContext()) as unknown as ClipRepoEngine,
    surface: "strip",
    // The settings record is read long before the library, and needs no keys.
    settingsStorage: isDesktopHost() ? () => (settingsRecord ??= new SqliteStorage()) : undefined,
  });
  return repo;
}

/**
 * Makes the strip's clip store the one the page's hooks read: settings, paste stack, devices,
 * and the pictures of its cards. The settings record is read at once, the library only when
 * something needs it (a picture card's thumbnail among them).
 */
export function installStripClipStore(): void {
  const store = stripRepo();
  installClipStore(pageStoreOver(store));
  setKitImages(() => {
    const current = stripRepo();
    return {
      cachedThumbnail: (id, size) => current.images.cachedThumbnail(id, size),
      thumbnail: async (id, size) => (await startedStripRepo()).thumbnail(id, size),
      subscribeThumbnail: (listener) => current.subscribeThumbnail(listener),
      blobImageUrl: async (ref) =>
        (await startedStripRepo()).images.blobImageUrl(
          ref as Parameters<typeof current.images.blobImageUrl>[0],
        ),
    };
  });
  store.followSettings().catch((error: unknown) => logWarn("settings.read.failed", {}, error));
}

/** The clip store once it has started. */
export async function startedStripRepo(): Promise<ClipRepo> {
  const store = stripRepo();
  await store.start();
  return store;
}

function nativeDetail(id: string): Promise<LibraryItemDetail | null> {
  return invokeNative<LibraryItemDetail | null>("clip_detail", { id }, NO_PREVIEW, {
    announce: false,
  });
}

/**
 * Texts and pictures for pastes from the strip: the clip store's when it runs, else the core's
 * stored text and HTML of the clip.
 */
export const stripPasteSource: PasteClipSource = {
  async plaintextOf(id) {
    if (repo?.loaded) return repo.plaintextOf(id);
    if (!nativeLibraryEnabled("strip")) return "";
    const detail = await nativeDetail(id);
    if (!detail) return "";
    // A large text is kept in its blob, which only the clip store can open.
    if (detail.content === "" && detail.blob && detail.type !== "image") {
      return (await startedStripRepo()).plaintextOf(id);
    }
    return detail.content;
  },
  async htmlFlavorOf(id) {
    if (repo?.loaded) return repo.htmlFlavorOf(id);
    if (!nativeLibraryEnabled("strip")) return undefined;
    return (await nativeDetail(id))?.html ?? undefined;
  },
  async clipboardImageDataUrl(id) {
    return (await startedStripRepo()).images.clipboardImageDataUrl(id);
  },
  async recordPaste(id) {
    await (await startedStripRepo()).recordPaste(id);
  },
};

/** Called once by the strip's page. */
export function installStripPasteSources(): void {
  setPasteSources(
    () => stripPasteSource,
    () => repo?.settings ?? {},
  );
}

export interface StripSource {
  readonly kind: "native" | "store";
  readonly clips: readonly ClipCard[];
  readonly loaded: boolean;
  readonly hasMore: boolean;
  readonly loadingMore: boolean;
  readonly canPage: boolean;
  loadMore(): void;
  search(
    text: string,
    types: readonly string[],
    kinds: readonly string[],
    limit: number,
  ): Promise<ClipCard[]>;
  /** The clip in full (native source); null when nothing better than the card is known. */
  resolve(card: ClipCard): Promise<ClipCard | null>;
  prefetch(card: ClipCard): void;
}

const nativeStore = () => libraryStoreFor("strip");

function useNativeVersion(enabled: boolean): number {
  return useSyncExternalStore(
    (listener) => (enabled ? nativeStore().subscribe(listener) : () => {}),
    () => (enabled ? nativeStore().version : -1),
  );
}

function useRepoItems(active: boolean): { items: readonly ClipCard[]; loaded: boolean } {
  const items = useSyncExternalStore(
    (listener) => (active ? stripRepo().subscribe(listener) : () => {}),
    () => (active ? stripRepo().getSnapshot() : EMPTY),
  );
  return { items, loaded: active && stripRepo().loaded };
}

const EMPTY: readonly ClipCard[] = [];

/** The strip's clip source, falling back to the clip store when the native list fails. */
export function useStripSource(): StripSource {
  const enabled = nativeLibraryEnabled("strip");
  useNativeVersion(enabled);
  const store = enabled ? nativeStore() : null;
  const useNative = enabled && store !== null && !store.failed;
  useEffect(() => {
    if (enabled) void nativeStore().start();
  }, [enabled]);
  // The clip store says it has loaded only after its last list notice: read it again then.
  const [, setStarts] = useState(0);
  useEffect(() => {
    if (useNative) return;
    const again = () => setStarts((n) => n + 1);
    stripRepo().start().then(again, again);
  }, [useNative]);
  const repoState = useRepoItems(!useNative);
  const recent = useMemo(() => recentForStrip(repoState.items), [repoState.items]);

  if (useNative && store) {
    return {
      kind: "native",
      clips: store.snapshot,
      loaded: store.loaded,
      hasMore: store.hasMore,
      loadingMore: store.loadingMore,
      canPage: true,
      loadMore: () => void store.loadMore().catch(() => undefined),
      search: (text, types, _kinds, limit) => libraryApi.search(text, { types, limit }),
      async resolve(card) {
        const cached = libraryApi.hydratedClip(card.id);
        if (cached) return cached;
        const listed = store.card(card.id);
        if (listed?.body !== undefined && listed !== card) return listed;
        if (listed?.body !== undefined) return null;
        return libraryApi.detail(card.id).catch(() => null);
      },
      prefetch(card) {
        if (!card.concealed && card.body === undefined) void libraryApi.prefetch(card.id);
      },
    };
  }
  return {
    kind: "store",
    clips: recent,
    loaded: repoState.loaded,
    hasMore: false,
    loadingMore: false,
    canPage: false,
    loadMore: () => undefined,
    // The clip store's own search (keyword scorer, query plan, type filter), once it has started:
    // a query typed while it opens waits for it rather than failing.
    search: async (text, types, _kinds, limit) =>
      (await startedStripRepo()).search(text, { types, limit }),
    resolve: async () => null,
    prefetch: () => undefined,
  };
}
