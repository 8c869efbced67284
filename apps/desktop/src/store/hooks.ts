// Hooks through which views subscribe to one snapshot of the clip store each, and the two that
// push display settings to the core.
import { useEffect, useState, useSyncExternalStore } from "react";
import { aiModelInfo, type AiModelInfo } from "../ai/capabilities";
import { isDesktopHost, type JsonCommandName } from "../bridge";
import { errorCategoryOf, userMessageForCategory } from "../errors/categories";
import { invokeNative, NO_PREVIEW, raiseNativeError } from "../errors/invokeNative";
import { logError } from "../errors/log";
import type { ClipCard } from "@tarno/core/card";
import { clipStore, type SnapshotName, type StoreSnapshots } from "./clipStore";
import { pageClipRepo } from "./pageStore";

function useSnapshot<K extends SnapshotName>(name: K): StoreSnapshots[K] {
  const store = clipStore();
  return useSyncExternalStore(
    (listener) => store.subscribe(name, listener),
    () => store.getSnapshot(name),
  );
}

/** The library; mounting it asks the clip store to start. */
export function useLibrary(): StoreSnapshots["library"] {
  useEffect(() => {
    clipStore()
      .start()
      .catch((error: unknown) => {
        logError("library.open.failed", {}, error);
        raiseNativeError(userMessageForCategory(errorCategoryOf(error)));
      });
  }, []);
  return useSnapshot("library");
}

const NO_CARDS: readonly ClipCard[] = [];

/** The page's clip store's cards, the whole library, as its own repo projects them. */
export function useStoreCards(): readonly ClipCard[] {
  const repo = pageClipRepo();
  return useSyncExternalStore(
    (listener) => repo?.subscribe(listener) ?? (() => undefined),
    () => repo?.getSnapshot() ?? NO_CARDS,
  );
}

export const useLibraryLoaded = () => useSnapshot("loaded");
export const useStoreStatus = () => useSnapshot("status");
export const useLegacyDevices = () => useSnapshot("legacyDevices");
export const useAiJobs = () => useSnapshot("aiJobs");
export const useDevices = () => useSnapshot("devices");
export const useCollections = () => useSnapshot("collections");
export const usePasteStack = () => useSnapshot("stack");
export const usePasteStackIds = () => useSnapshot("stackIds");
export const useTrash = () => useSnapshot("trash");
export const useSettings = () => useSnapshot("settings");

/** The semantic index; mounting it asks for a refresh. */
export function useSemanticIndex(): StoreSnapshots["semanticIndex"] {
  useEffect(() => clipStore().refreshSemanticIndex(), []);
  return useSnapshot("semanticIndex");
}

export type { AiModelInfo };

/** The AI model report, shared by the page until the models change; null until it has arrived. */
export function useAiModelInfo(): AiModelInfo | null {
  const [info, setInfo] = useState<AiModelInfo | null>(null);
  useEffect(() => {
    let live = true;
    void aiModelInfo().then((value) => live && setInfo(value));
    return () => {
      live = false;
    };
  }, []);
  return info;
}

function push(command: JsonCommandName, args: Record<string, unknown>): void {
  if (!isDesktopHost()) return;
  invokeNative(command, args, NO_PREVIEW, { announce: false }).catch(() => {});
}

/** Keeps the core's heads-up display switch and position in step with the settings. */
export function useHudSettingsSync(): void {
  const { hudEnabled, hudPosition } = useSettings();
  useEffect(() => push("set_hud_enabled", { enabled: hudEnabled === true }), [hudEnabled]);
  useEffect(
    () => push("set_hud_position", { position: hudPosition === "bottom" ? "bottom" : "top" }),
    [hudPosition],
  );
}

/** Tells the core whether the paste strip takes the focus when it opens. */
export function useStripOpensFocusedSync(): void {
  const { pasteStripOpensFocused } = useSettings();
  useEffect(
    () => push("set_strip_opens_focused", { focused: pasteStripOpensFocused !== false }),
    [pasteStripOpensFocused],
  );
}
