// The main window for its Chromium tests: the real page over the fake core the test installs,
// with the clip store's removal, concealing and pinning replaced by ones that log what they did
// into `window.mainLog`, since the fake core has no database. A removal takes the clips out of
// the fake core's list and announces it as a library change; its undo puts them back.
// ?store=memory also opens the page's clip store over memory, holding the collections "Work"
// (3 clips) and "Ideas" (empty), with keyword-only search when ?keywordOnly=1. ?store=unopenable
// opens it over a storage that fails as a library the core cannot open does. With &mirror=1 the
// store's clips (and a "loose note" outside any collection) are also the fake core's newest clips,
// their collections kept as the store changes them, and `window.mainCollectionCount(name)` reads
// the main list's count of a collection.
import "../../styles/app.css";
import { generateGroupKey, generateIdentity } from "@tarno/core/crypto";
import MainWindow from "../../views/MainWindow";
import { MainServicesContext, pageServices, type MainServices } from "../../views/main/services";
import { renderSurface } from "../../shell/renderSurface";
import { trackStoredBlobs, memoryBlobStore } from "../../blobs/blobStore";
import { registerRuntimeServices } from "../../runtime/runtimeContext";
import { MemoryStorage } from "../../storage/memoryStorage";
import { startPageClipStore } from "../../store/pageStore";
import type { ClipRepo } from "../../store/clipRepo";
import { libraryStoreFor } from "../../library/libraryApi";

/** The core's answer when the library's key check fails. */
const KEY_REJECTED =
  "Unable to open Tarno's encrypted database. The device key may be missing or invalid.";

const params = new URLSearchParams(location.search);
const storeKind = params.get("store");
if (storeKind === "memory" || storeKind === "unopenable") {
  registerRuntimeServices({
    loadKeys: async () => ({
      identity: generateIdentity(),
      group: generateGroupKey(),
      retired: [],
    }),
    createStorage: (options) => {
      const storage = new MemoryStorage(options);
      if (storeKind === "unopenable") {
        const refuse = () => Promise.reject(new Error(KEY_REJECTED));
        storage.getSettings = refuse;
        storage.init = refuse;
      }
      return storage;
    },
    createBlobStore: () => trackStoredBlobs(memoryBlobStore()),
  });
  const repo = startPageClipStore();
  void repo.whenStarted().then(async () => {
    // Keyword-only search sends the window's plain queries to the core.
    if (params.get("keywordOnly") === "1") await repo.updateSetting("keywordOnlySearch", true);
    const work = await repo.createCollection("Work", "\u{1F4BC}", "#2563eb");
    for (const n of [1, 2, 3]) {
      await repo.createManualClip({ content: `work note ${n}`, collectionIds: [work] });
    }
    await repo.createCollection("Ideas", "\u{1F4A1}", "#d97706");
    if (new URLSearchParams(location.search).get("mirror") === "1") {
      await repo.createManualClip({ content: "loose note" });
      mirrorStore(repo);
    }
  });
}

/** The fake core lists the store's clips as its own, with the collections the store gives them. */
function mirrorStore(repo: ClipRepo) {
  const page = window as FakeWindow;
  const clips = page.__FAKE_CORE__?.clips ?? [];
  for (const card of [...repo.getSnapshot()].reverse()) {
    const text = card.body ?? card.preview;
    clips.unshift({
      id: card.id,
      type: "text",
      preview: text,
      title: card.title,
      meta: {},
      pinned: false,
      sensitive: false,
      ephemeral: false,
      expiresAt: null,
      collectionIds: [...card.collectionIds],
      createdAt: card.createdAt,
      updatedAt: card.createdAt,
      deletedAt: null,
      blob: null,
      copiedAt: card.copiedAt,
      hasPlaceholders: false,
      content: text,
    });
  }
  repo.subscribe(() => {
    for (const card of repo.getSnapshot()) {
      const clip = clips.find((c) => c.id === card.id);
      if (clip) clip.collectionIds = [...card.collectionIds];
    }
  });
  (window as unknown as Record<string, unknown>).mainCollectionCount = (name: string) => {
    const id = repo.getCollections().find((c) => c.name === name)?.id ?? "";
    return libraryStoreFor("main").collectionCounts[id] ?? 0;
  };
  page.__TARNO_BRIDGE__?.deliver("tarno://library-change", {
    revision: ++revision,
    origin: "core",
    scope: "clips",
    operation: "reset",
    ids: [],
  });
}

const log: string[] = [];
(window as unknown as { mainLog: string[] }).mainLog = log;

type FakeWindow = Window & {
  __FAKE_CORE__?: { clips: ({ id: string; collectionIds: string[] } & Record<string, unknown>)[] };
  __TARNO_BRIDGE__?: { deliver(event: string, payload: unknown): void };
};
let revision = 1;

/** Takes the clips out of the fake core's library and says so, as the core's writer would. */
function trash(ids: readonly string[]): () => void {
  const page = window as FakeWindow;
  const clips = page.__FAKE_CORE__?.clips ?? [];
  const taken = clips.flatMap((clip, at) => (ids.includes(clip.id) ? [{ clip, at }] : []));
  for (const { clip } of [...taken].reverse()) clips.splice(clips.indexOf(clip), 1);
  const announce = (operation: string) =>
    page.__TARNO_BRIDGE__?.deliver("tarno://library-change", {
      revision: ++revision,
      origin: "main",
      scope: "clips",
      operation,
      ids: [...ids],
    });
  announce("delete");
  return () => {
    for (const { clip, at } of taken) clips.splice(at, 0, clip);
    announce("upsert");
  };
}

const services: MainServices = {
  ...pageServices,
  async removeClips(ids) {
    log.push(`remove ${ids.join(",")}`);
    const restore = trash(ids);
    return {
      changed: ids.length,
      label: `Moved ${ids.length} ${ids.length === 1 ? "clip" : "clips"} to Trash`,
      revert: async () => {
        log.push(`restore ${ids.join(",")}`);
        restore();
      },
    };
  },
  async setConcealed(card, concealed) {
    log.push(`conceal ${card.id} ${concealed}`);
    return { changed: 1, label: concealed ? "Concealed 1 clip" : "Stopped concealing 1 clip" };
  },
  async setPinned(card, pinned) {
    log.push(`pin ${card.id} ${pinned}`);
    // ?pin=refuse: the change is held until `window.releasePin()`, then refused.
    if (new URLSearchParams(location.search).get("pin") === "refuse") {
      await new Promise((release) => {
        (window as unknown as Record<string, unknown>).releasePin = release;
      });
      throw new Error("The library is busy. Try again in a moment.");
    }
  },
  closeWindow() {
    log.push("close window");
  },
  reopenLibrary() {
    log.push("reopen library");
  },
};

function Page() {
  return (
    <MainServicesContext.Provider value={services}>
      <MainWindow />
    </MainServicesContext.Provider>
  );
}

renderSurface(Page, "main");
