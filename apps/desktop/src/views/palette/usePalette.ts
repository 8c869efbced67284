// What the main window hands its command palette: the list, built anew when its inputs change,
// and the library search behind it (the native paged list's search while that list is in use).
import { useMemo } from "react";
import type { AppShortcutId, ShortcutPlatform } from "@tarno/core/shortcuts/table";
import { libraryApi, nativeLibraryActive } from "../../library/libraryApi";
import { useCollections, usePasteStackIds, useSettings, useTrash } from "../../store/hooks";
import {
  buildPaletteCommands,
  paletteLibrarySearch,
  type PaletteClip,
  type PaletteCommand,
  type PaletteInputs,
} from "./commands";

export interface MainPaletteInputs {
  readonly platform: ShortcutPlatform;
  readonly capturePaused: boolean;
  /** The clips of the current list. */
  readonly clips: readonly PaletteClip[];
  readonly smartCollections?: PaletteInputs["smartCollections"];
  readonly runCommand: (id: AppShortcutId) => void;
  readonly openCollection: (id: string) => void;
  readonly openSmartCollection: (id: string) => void;
  readonly openType: (key: string) => void;
  readonly openLabel: (label: string) => void;
  readonly openClip: (id: string) => void;
}

const NO_SMART: PaletteInputs["smartCollections"] = [];

export function usePalette(inputs: MainPaletteInputs): {
  commands: PaletteCommand[];
  onSearch: ((query: string) => Promise<PaletteCommand[]>) | undefined;
} {
  const settings = useSettings() as {
    appShortcuts?: Record<string, string>;
    hiddenSmartCollections?: readonly string[];
  };
  const collections = useCollections() as readonly { id: string; name: string }[];
  const stackLength = usePasteStackIds().length;
  const trashCount = useTrash().length;
  const {
    platform,
    capturePaused,
    clips,
    smartCollections = NO_SMART,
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
      native
        ? paletteLibrarySearch((query, limit) => libraryApi.search(query, { limit }), openClip)
        : undefined,
    [native, openClip],
  );
  return { commands, onSearch };
}
