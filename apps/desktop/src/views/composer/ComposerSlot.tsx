// The composer over the page's own clip store, as the main window's slot.
import { pageClipRepo } from "../../store/pageStore";
import { ComposerHost, type ComposerSaved } from "./ComposerHost";
import type { ComposerKind } from "./composerModel";

export interface ComposerSlotProps {
  onClose(): void;
  startKind?: ComposerKind;
  onSaved?(saved: ComposerSaved): void;
}

export default function ComposerSlot(props: ComposerSlotProps) {
  return <ComposerHost {...props} store={pageClipRepo} />;
}
