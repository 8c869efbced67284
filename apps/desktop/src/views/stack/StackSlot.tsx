// The paste stack page as the main window hosts it: the page's clip store behind its inputs.
import { useMemo } from "react";
import type { ClipCard } from "@tarno/core/card";
import { detectPlatform } from "../../foundations/detect";
import type { ClipRepo } from "../../store/clipRepo";
import { usePasteStack, usePasteStackIds, useSettings } from "../../store/hooks";
import { PasteStack, type PasteStackServices } from "./PasteStack";

export function stackSlotFor(repo: ClipRepo) {
  return function StackSlot({ onBrowse, onBack }: { onBrowse(): void; onBack(): void }) {
    const clips = usePasteStack() as readonly ClipCard[];
    const ids = usePasteStackIds();
    const settings = useSettings() as { startStackHotkey?: string };
    const services = useMemo<PasteStackServices>(
      () => ({
        getSession: () => repo.getStackSession(),
        getHistory: () => repo.getStackHistory(),
        setTransform: (id, transformId) => repo.setStackTransform(id, transformId),
        reorder: (id, beforeId) => repo.reorderStack(id, beforeId),
        runAgain: (run) => repo.runStackAgain(run),
        importLines: (lines) => repo.createStackFromText(lines),
        textOf: async (card) => (await repo.plaintextOf(card.id)) || card.body || card.preview,
      }),
      [],
    );
    return (
      <PasteStack
        clips={clips}
        ids={ids}
        onRemove={(id) => void repo.removeFromStack(id)}
        onClear={() => void repo.clearStack()}
        onBrowseLibrary={onBrowse}
        onBack={onBack}
        onMove={(id, delta) => void repo.moveStackItem(id, delta)}
        services={services}
        platform={detectPlatform()}
        startStackHotkey={settings.startStackHotkey}
      />
    );
  };
}
