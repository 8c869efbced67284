// What the main window hands its command palette: the list, built anew when its inputs change,
// and the library search behind it (the native paged list's search while that list is in use,
// else the clip store's).
import { useMemo, useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import { listSmartCollections } from "@tarno/core/saved";
import type { AppShortcutId, ShortcutPlatform } from "@tarno/core/shortcuts";
import { libraryApi, nativeLibraryActive } from "../../library/libraryApi";
import { useCollections, usePasteStackIds, useSettings, useTrash } from "../../store/hooks";
import { pageClipRepo } from "../../store/pageStore";
import { smartDocOf } from "../search/useLibrarySearch";
import {
  buildPaletteCommands,
  paletteLibrarySearch,
  type PaletteClip,
  type PaletteCommand,
} from "./commands";

export interface MainPaletteInputs {
  readonly platform: ShortcutPlatform;
  readonly capturePaused: boolean;
  /** The clips of the current list, in its order. */
  readonly clips: readonly PaletteClip[];
  readonly runCommand: (id: AppShortcutId) => void;
  readonly openCollection: (id: string) => void;
  readonly openSmartCollection: (id: string) => void;
  readonly openType: (key: string) => void;
  readonly openLabel: (label: string) => void;
  readonly openClip: (id: string) => void;
}

const NO_CARDS: readonly ClipCard[] = [];

/** The smart collections the library view offers: over the clip store's cards, less the hidden. */
function useSmartCollections(hidden: readonly string[] | undefined) {
  const repo = pageClipRepo();
  const cards = useSyncExternalStore(
    (listener) => repo?.subscribe(listener) ?? (() => undefined),
    () => repo?.getSnapshot() ?? NO_CARDS,
  );
  return useMemo(
    () => listSmartCollections(cards.map(smartDocOf), { hidden: hidden ?? [] }),
    [cards, hidden],
  );
}

/** The palette's own lane, so that its search and the library view's never cancel each other. */
const PALETTE_SEARCH_LANE = "palette";

function storeSearch(query: string, limit: number): Promise<readonly PaletteClip[]> {
  const repo = pageClipRepo();
  if (!repo?.loaded) return Promise.reject(new Error("The library is still opening"));
  return repo.search(query, { limit });
}

export function usePalette(inputs: MainPaletteInputs): {
  commands: PaletteCommand[];
  onSearch: (query: string) => Promise<PaletteCommand[]>;
} {
  const settings = useSettings() as {
    appShortcuts?: Record<string, string>;
    hiddenSmartCollections?: readonly string[];
  };
  const collections = useCollections() as readonly { id: string; name: string }[];
  const stackLength = usePasteStackIds().length;
  const trashCount = useTrash().length;
  const smartCollections = useSmartCollections(settings.hiddenSmartCollections);
  const {
    platform,
    capturePaused,
    clips,
    runCommand,
    openCollection,
    openSmartCollection,
    openType,
    openLabel,
    openClip,
  } = inputs;

  const commands = useMemo(
    () =>
      buildPaletteCommands({
        platform,
        overrides: settings.appShortcuts ?? {},
        capturePaused,
        stackLength,
        trashCount,
        collections,
        smartCollections,
        hiddenSmartCollections: settings.hiddenSmartCollections ?? [],
        clips,
        runCommand,
        openCollection,
        openSmartCollection,
        openType,
        openLabel,
        openClip,
      }),
    [
      platform,
      settings.appShortcuts,
      settings.hiddenSmartCollections,
      capturePaused,
      stackLength,
      trashCount,
      collections,
      smartCollections,
      clips,
      runCommand,
      openCollection,
      openSmartCollection,
      openType,
      openLabel,
      openClip,
    ],
  );

  const native = nativeLibraryActive("main");
  const onSearch = useMemo(
    () =>
      paletteLibrarySearch(
        native
          ? (query, limit) => libraryApi.search(query, { limit, lane: PALETTE_SEARCH_LANE })
          : storeSearch,
        openClip,
      ),
    [native, openClip],
  );
  return { commands, onSearch };
}
