// What the main window asks of the rest of the page: the clip store, the native list, the
// clipboard and the core. Gathered in one object so the window's page tests can give their own.
import { createContext, useContext } from "react";
import type { ClipCard } from "@tarno/core/card";
import type { HudMessage } from "../../capture/announce";
import { libraryStoreFor } from "../../library/libraryApi";
import { invokeNative } from "../../errors/invokeNative";
import { platform, type CaptureState } from "../../platform/adapter";
import { showHud } from "../../platform/hud";
import { pageClipRepo } from "../../store/pageStore";
import { clipStore } from "../../store/clipStore";
import { pageSyncManager } from "../../store/syncStatus";
import type { UndoInput } from "../../feedback";
import type { HotkeySetting, StackStart } from "./hotkeys";

export interface StackAddition {
  readonly already: boolean;
  readonly count: number;
}

export interface MainServices {
  /** The newest clip by copy time, pinned or not; undefined for an empty library. */
  latest(): ClipCard | undefined;
  clip(id: string): Promise<ClipCard | undefined>;
  paste(card: ClipCard, plainText: boolean): Promise<unknown>;
  copy(card: ClipCard): Promise<unknown>;
  /** Writes the clip's text to the clipboard as it is. */
  copyText(card: ClipCard): Promise<unknown>;
  captureState(): Promise<CaptureState>;
  setCapturePaused(paused: boolean): Promise<CaptureState>;
  onCaptureChanged(handler: (state: CaptureState) => void): () => void;
  removeClips(ids: readonly string[]): Promise<UndoInput>;
  setConcealed(card: ClipCard, concealed: boolean): Promise<UndoInput>;
  setPinned(card: ClipCard, pinned: boolean): Promise<unknown>;
  addToStack(card: ClipCard): Promise<StackAddition>;
  startStack(): Promise<StackStart>;
  captureFile(path: string): Promise<unknown>;
  retrySync(): void;
  /** Starts the page again, so that the library is opened anew and the kept copies are saved. */
  reopenLibrary(): void;
  showHud(message: HudMessage): void;
  registerHotkey(setting: HotkeySetting, accelerator: string): Promise<string>;
  updateSetting(key: string, value: unknown): Promise<void>;
  /** Hides the main window (the core keeps it alive). */
  closeWindow(): void;
}

function newestOf(cards: readonly ClipCard[]): ClipCard | undefined {
  let best: ClipCard | undefined;
  for (const card of cards) if (!best || card.copiedAt > best.copiedAt) best = card;
  return best;
}

const registrars: Record<HotkeySetting, (accelerator: string) => Promise<string>> = {
  hotkey: platform.hotkey.registerSummon,
  pastePlainHotkey: platform.hotkey.registerPastePlain,
  createClipHotkey: platform.hotkey.registerCreateClip,
  startStackHotkey: platform.hotkey.registerStartStack,
};

function loadedRepo() {
  const repo = pageClipRepo();
  if (!repo?.loaded) throw new Error("The library is still opening. Try again in a moment.");
  return repo;
}

export const pageServices: MainServices = {
  latest() {
    const repo = pageClipRepo();
    if (repo?.loaded) return repo.latest();
    return newestOf(libraryStoreFor("main").snapshot);
  },
  async clip(id) {
    const native = libraryStoreFor("main").snapshot.find((card) => card.id === id);
    if (native) return native;
    const repo = pageClipRepo();
    if (!repo?.loaded) return undefined;
    return (await repo.clipItems([id]))[0];
  },
  paste: (card, plainText) => platform.clipboard.paste(card, { plainText }),
  copy: (card) => platform.clipboard.copy(card),
  async copyText(card) {
    if (card.concealed) return;
    const repo = pageClipRepo();
    // The store's text first: a large text's card holds only a part of it.
    const text = (repo?.loaded ? await repo.plaintextOf(card.id) : "") || card.body;
    await platform.clipboard.copyText(text || card.preview);
  },
  captureState: () => platform.capture.getState(),
  setCapturePaused: (paused) => platform.capture.setPaused(paused),
  onCaptureChanged: (handler) => platform.capture.onStateChanged(handler),
  removeClips: (ids) => loadedRepo().bulkRemove(ids),
  setConcealed: (card, concealed) => loadedRepo().bulkSetSensitive([card.id], concealed),
  setPinned: (card, pinned) => loadedRepo().bulkSetPinned([card.id], pinned),
  async addToStack(card) {
    const repo = loadedRepo();
    const already = repo.getStackIdsSnapshot().includes(card.id);
    await repo.addToStack(card.id);
    return { already, count: repo.getStackIdsSnapshot().length };
  },
  async startStack() {
    const ids = clipStore().getSnapshot("stackIds");
    if (ids.length === 0) return { kind: "empty" };
    const cards = await loadedRepo().clipItems(ids);
    const outcome = await platform.clipboard.pasteStack(cards);
    return outcome === "started" ? { kind: "started", count: cards.length } : { kind: outcome };
  },
  captureFile: (path) =>
    loadedRepo().capture({
      content: path,
      isImage: false,
      isFile: true,
      concealed: false,
      transient: false,
      explicit: true,
      sourceApp: "Explorer",
    }),
  retrySync() {
    void pageSyncManager()
      ?.restart("retry")
      .catch(() => undefined);
  },
  reopenLibrary: () => location.reload(),
  showHud,
  registerHotkey: (setting, accelerator) => registrars[setting](accelerator),
  updateSetting: (key, value) => clipStore().updateSetting(key as never, value as never),
  closeWindow: () => void invokeNative("__window_hide", {}, null).catch(() => undefined),
};

export const MainServicesContext = createContext<MainServices>(pageServices);

export const useMainServices = () => useContext(MainServicesContext);
