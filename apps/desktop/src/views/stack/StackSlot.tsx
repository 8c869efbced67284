// The paste stack page as the main window hosts it: the page's clip store behind its inputs.
import { lazy, Suspense, useMemo } from "react";
import type { ClipCard } from "@tarno/core/card";
import { detectPlatform } from "../../foundations/detect";
import { viewDrawn } from "../../shell/viewReady";
import type { ClipRepo } from "../../store/clipRepo";
import { usePasteStack, usePasteStackIds, useSettings } from "../../store/hooks";
import type { PasteStackServices } from "./PasteStack";
// The page's style sheet stays where its module had it, so that loading it later changes no
// rule's precedence.
import "./stack.css";

// The page loads when first opened, and after the first frame.
const loadStack = () => import("./PasteStack").then((module) => ({ default: module.PasteStack }));
const PasteStack = lazy(loadStack);
void viewDrawn().then(() => loadStack().catch(() => undefined));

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
      <Suspense fallback={null}>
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
      </Suspense>
    );
  };
}
