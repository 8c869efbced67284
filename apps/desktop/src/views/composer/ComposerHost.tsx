// The composer as the main window hosts it: the snippet folders in use, the save through the
// page's clip store, then closing and telling the window what was made.
import type { ClipCard } from "@tarno/core/card";
import { platform } from "../../platform/adapter";
import { Composer, desktopComposerClipboard } from "./Composer";
import { snippetFolders } from "./snippetFolders";
import {
  CLIP_NOT_SAVED,
  storeComposerResult,
  type ComposerKind,
  type ComposerStore,
} from "./composerModel";

export interface ComposerSaved {
  kind: ComposerKind;
  /** The new clip, or null for a picture (the capture path names it). */
  id: string | null;
}

export interface ComposerHostProps {
  onClose(): void;
  startKind?: ComposerKind;
  store: () => (ComposerStore & { readonly items: readonly ClipCard[] }) | null;
  onSaved?(saved: ComposerSaved): void;
}

export { snippetFolders };

export function ComposerHost({ onClose, startKind = "text", store, onSaved }: ComposerHostProps) {
  return (
    <Composer
      initialKind={startKind}
      folders={snippetFolders(store()?.items ?? [])}
      onClose={onClose}
      onSave={async (result) => {
        const target = store();
        if (!target) throw new Error(CLIP_NOT_SAVED);
        const id = await storeComposerResult(target, result);
        onClose();
        onSaved?.({ kind: result.kind, id });
      }}
      clipboard={desktopComposerClipboard}
      requestCurrentApp={() => platform.clipboard.targetApp()}
    />
  );
}
