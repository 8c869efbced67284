// The clip store a page's views subscribe to, over the page's `ClipRepo`: the library and the
// settings come from the repo, the snapshots of later subsystems stay empty until they arrive.
import { pageRotationKeys } from "./keyRotation";
import { errorCategoryOf, userMessageForCategory, userMessageOf } from "../errors/categories";
import { raiseNativeError } from "../errors/invokeNative";
import { logError } from "../errors/log";
import { platform, setPasteStackState } from "../platform/adapter";
import { isDesktopHost } from "../bridge";
import { runtimeContext } from "../runtime/runtimeContext";
import type { PageStorage } from "../storage/types";
import type { BlobStoreClient } from "../blobs/blobStore";
import { enrichClip } from "@tarno/core/search";
import { aiCapabilities } from "../ai/capabilities";
import { aiProviders } from "../ai/providers";
import {
  ClipRepo,
  type ClipRepoEngine,
  type ClipRepoOptions,
  type NativeListState,
} from "./clipRepo";
import { PowerGate, pageIdleCallback } from "./powerGate";
import { createPageSync, preloadSyncEngine, type PageSync } from "./pageSync";
import { registerSyncManager } from "./syncStatus";
import { libraryStoreFor, nativeLibraryActive } from "../library/libraryApi";
import { currentSurface } from "../capture/payload";
import {
  createStandInStore,
  installClipStore,
  type ClipStore,
  type LibrarySnapshot,
  type Settings,
  type SnapshotName,
  type StoreStatus,
} from "./clipStore";

const UNREAD_SETTINGS: Settings = {};

export function pageStoreOver(repo: ClipRepo): ClipStore {
  const rest = createStandInStore();
  let library: LibrarySnapshot = { items: [], total: 0, hasMore: false };
  let status: StoreStatus = { phase: "idle" };
  const listeners = new Map<SnapshotName, Set<() => void>>();
  const fire = (name: SnapshotName) => {
    for (const listener of [...(listeners.get(name) ?? [])]) listener();
  };
  repo.subscribe(() => {
    library = { items: repo.items, total: repo.items.length, hasMore: false };
    fire("library");
  });
  repo.subscribeSettings(() => fire("settings"));
  repo.subscribeCollections(() => fire("collections"));
  repo.subscribeStack(() => {
    fire("stack");
    fire("stackIds");
  });
  repo.subscribeTrash(() => fire("trash"));
  repo.subscribeDevices(() => fire("devices"));
  repo.subscribeAiJobs(() => fire("aiJobs"));
  repo.subscribeSemanticIndex(() => fire("semanticIndex"));
  let starting: Promise<void> | null = null;
  return {
    subscribe(name, listener) {
      const own = [
        "library",
        "settings",
        "loaded",
        "status",
        "collections",
        "stack",
        "stackIds",
        "trash",
        "aiJobs",
        "semanticIndex",
        "devices",
      ];
      if (!own.includes(name)) {
        return rest.subscribe(name, listener);
      }
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(listener);
      return () => set.delete(listener);
    },
    getSnapshot(name) {
      switch (name) {
        case "library":
          return library as never;
        case "settings":
          // Views fall back to their own defaults until the stored record is in: the record's
          // defaults shown first would flip the theme and the shortcut texts at start.
          return (repo.settingsKnown
            ? repo.settings
            : UNREAD_SETTINGS) as unknown as Settings as never;
        case "loaded":
          return repo.loaded as never;
        case "status":
          return status as never;
        case "collections":
          return repo.collections as never;
        case "stack":
          return repo.getStackSnapshot() as never;
        case "stackIds":
          return repo.getStackIdsSnapshot() as never;
        case "trash":
          return repo.getTrashSnapshot() as never;
        case "aiJobs":
          return repo.getAiJobs() as never;
        case "semanticIndex":
          return repo.getSemanticIndex() as never;
        case "devices":
          return repo.devices as never;
        default:
          return rest.getSnapshot(name);
      }
    },
    start() {
      starting ??= (async () => {
        status = { phase: "starting" };
        fire("status");
        try {
          await repo.start();
          status = { phase: "ready" };
        } catch (error) {
          // The core's own sentence says what failed ("Tarno's database key is missing…").
          status = {
            phase: "failed",
            error: userMessageOf(error) || userMessageForCategory(errorCategoryOf(error)),
          };
          starting = null;
          throw error;
        } finally {
          fire("status");
          fire("loaded");
        }
      })();
      return starting;
    },
    refreshSemanticIndex() {
      if (repo.started) void repo.refreshSemanticIndex().catch(() => undefined);
    },
    async updateSetting(key, value) {
      await repo.updateSetting(key as never, value as never);
    },
    restoreFromTrash: (ids) => repo.restore(ids),
    purgeFromTrash: (ids) => repo.purge(ids),
  };
}

let pageRepo: ClipRepo | null = null;

/** The page's clip store once `startPageClipStore` has made it; null before. */
export function pageClipRepo(): ClipRepo | null {
  return pageRepo;
}

/** The main window's native list inside the desktop app: while it serves, the store is light. */
function mainNativeList(): NativeListState | null {
  if (!isDesktopHost() || currentSurface() !== "main") return null;
  return {
    active: () => nativeLibraryActive("main"),
    subscribe: (listener) => libraryStoreFor("main").subscribe(listener),
  };
}

/**
 * The AI seams and the enrichment of the main window's page inside the desktop app, which runs
 * the AI job queue, the launch sweep and the semantic index; other pages have none.
 */
function mainPageAi(
  settings: () => ClipRepo["settings"],
): Pick<ClipRepoOptions, "ai" | "enrichment"> {
  if (!isDesktopHost() || currentSurface() !== "main") return {};
  const gate = new PowerGate();
  return {
    ai: {
      classifyText: (text) => aiProviders.classifyText(text),
      aiCapabilities: () => aiCapabilities(),
      aiRunGate: () => gate.aiWorkAllowed(settings(), false),
      workAllowed: (idle) => gate.aiWorkAllowed(settings(), idle),
      requestIdle: pageIdleCallback,
      enrichmentAvailable: () => true,
    },
    enrichment: {
      build: enrichClip,
      providers: {
        ocrImage: (bytes, mime) => aiProviders.ocrImage({ bytes, mime }),
        classifyText: (text) => aiProviders.classifyText(text),
        translateText: (text, targetLanguage) => aiProviders.translateText(text, targetLanguage),
        fetchLinkPreview: async (url) => {
          const preview = await aiProviders.fetchLinkPreview(url);
          return preview ? { ...preview } : null;
        },
      },
      language: () => (typeof navigator === "undefined" ? undefined : navigator.language),
    },
  };
}

let sync: PageSync | null = null;

/** This page's device sync once `startPageClipStore` has made it; null before. */
export function pageSync(): PageSync | null {
  return sync;
}

/**
 * Gives the page its clip store and starts it without waiting for a view to ask, since the main
 * window's page captures while hidden. Its storage and keys are opened once `startAfter` settles
 * (the window's first frame drawn, which a hidden window does not wait for).
 */
export function startPageClipStore(startAfter?: Promise<void>): ClipRepo {
  const engine = async () => {
    await startAfter;
    // The engine starts once the storage is open: its script loads meanwhile.
    if (isDesktopHost()) preloadSyncEngine();
    return (await runtimeContext()) as unknown as ClipRepoEngine;
  };
  const pageSyncNow = createPageSync(() => repo, engine);
  sync = pageSyncNow;
  registerSyncManager(pageSyncNow.manager);
  if (isDesktopHost()) {
    pageSyncNow.manager.subscribeToStatus();
    pageSyncNow.followGroupKey();
  }
  const repo: ClipRepo = new ClipRepo({
    sync: pageSyncNow.storeSync,
    pairing: pageSyncNow.pairing,
    ...mainPageAi(() => repo.settings),
    nativeList: mainNativeList(),
    engine,
    // The library's upkeep runs in the page that owns capture, or at start outside the app.
    backgroundWork: isDesktopHost() ? "owner" : "start",
    previewLibrary: !isDesktopHost(),
    rotationKeys: pageRotationKeys(),
  });
  pageRepo = repo;
  const store = pageStoreOver(repo);
  installClipStore(store);
  setPasteStackState(() => (repo.started ? repo.stack : null));
  void store
    .start()
    .then(() => repo.seedIgnoreRules(() => platform.platform.installedApps()))
    .catch((error: unknown) => {
      logError("library.open.failed", {}, error);
      raiseNativeError(userMessageForCategory(errorCategoryOf(error)));
    });
  return repo;
}

export type { PageStorage, BlobStoreClient };
