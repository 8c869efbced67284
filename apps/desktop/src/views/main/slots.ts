// The views the main window hosts that other parts of the application provide: each slot has
// the props the window hands it, and a stand-in that says plainly what this build lacks.
import { createElement, lazy, Suspense, type ComponentType } from "react";
import type { ClipCard } from "@tarno/core/card";
import { pageClipRepo } from "../../store/pageStore";
import { viewDrawn } from "../../shell/viewReady";
import LibrarySlot from "../library/LibrarySlot";
import type { ComposerSlotProps } from "../composer/ComposerSlot";
// The composer's style sheets stay where its module had them, so that loading it later changes
// no rule's precedence.
import "../snippets/snippets.css";
import "../composer/composer.css";
import type { AppCommand } from "./shortcutSeam";
import type { LibraryView, OnboardingStep } from "./navigation";
import { dismissOnboarding, storeOnboardingStep } from "./onboarding";

export interface LibraryCallbacks {
  open(card: ClipCard): void;
  copy(card: ClipCard): void;
  paste(card: ClipCard): void;
  pastePlain(card: ClipCard): void;
  copyPlain(card: ClipCard): void;
  pin(card: ClipCard): Promise<void>;
  addToStack(card: ClipCard): Promise<void>;
  remove(ids: readonly string[]): Promise<void>;
  conceal(card: ClipCard): void;
  drag(ids: readonly string[]): void;
  showAll(): void;
  pairDevice(): void;
  newSnippet(): void;
}

export interface LibrarySlotProps {
  view: LibraryView;
  onView(view: LibraryView): void;
  query: string;
  onQuery(query: string): void;
  selectedId: string | null;
  cards: readonly ClipCard[];
  hasMore: boolean;
  loadMore(): Promise<void>;
  capturePaused: boolean;
  callbacks: LibraryCallbacks;
  draggedIds: readonly string[];
  /**
   * The view tells the status bar how many cards it shows while narrowed (a view other than
   * all, a query or filters), and whether more can load; null when nothing narrows it.
   */
  onShownCount?(shown: number | null, more: boolean): void;
  /** The window is narrow: the search field goes above the library instead of the title bar. */
  searchInView?: boolean;
  /** The library's total once known, for the search field's placeholder. */
  total?: number | null;
  /** Whether a search is under way, for the title bar's search field. */
  onSearching?(searching: boolean): void;
  /** The cards the view shows, in its order: the command palette lists the first of them. */
  onShownClips?(cards: readonly ClipCard[]): void;
}

export interface OnboardingSlotProps {
  initialStep: OnboardingStep;
  showProgress: boolean;
  onStepChange(step: OnboardingStep): void;
  onDone(): void;
}

export interface MainSlots {
  Library: ComponentType<LibrarySlotProps>;
  /** Null while this build has no onboarding view: the gate then opens no step. */
  Onboarding: ComponentType<OnboardingSlotProps> | null;
  Transfers: ComponentType<{
    onOpenSettings(): void;
    onOpenSyncSettings(): void;
    onPairDevice(): void;
  }> | null;
  /** The prompt for files another device offers, shown over any view. */
  TransferPrompt: ComponentType | null;
  /** A hook: how many transfers are connecting, waiting or under way, for the toolbar's badge. */
  useTransfersInProgress(): number;
  Stack: ComponentType<{ onBrowse(): void; onBack(): void }> | null;
  Composer: ComponentType<ComposerSlotProps>;
  Palette: ComponentType<{ onClose(): void; onRun(command: AppCommand): void }> | null;
  KeyboardHelp: ComponentType<{ onClose(): void; onCustomize(): void }> | null;
  createCollection(name: string, icon: string, color: string): Promise<unknown>;
  storeOnboardingStep(step: OnboardingStep): void;
  dismissOnboarding(): void;
}

// The composer loads when first opened, and after the first frame.
const loadComposer = () => import("../composer/ComposerSlot");
const LaterComposer = lazy(loadComposer);
void viewDrawn().then(() => loadComposer().catch(() => undefined));
function ComposerSlot(props: ComposerSlotProps) {
  return createElement(Suspense, { fallback: null }, createElement(LaterComposer, props));
}

const slots: MainSlots = {
  // Drawn as soon as the window shows: a lazy view would hold its first cards behind Suspense.
  Library: LibrarySlot,
  Onboarding: null,
  Transfers: null,
  TransferPrompt: null,
  useTransfersInProgress: () => 0,
  Stack: null,
  Composer: ComposerSlot,
  Palette: null,
  KeyboardHelp: null,
  createCollection: async (name, icon, color) => {
    const repo = pageClipRepo();
    if (!repo?.loaded) throw new Error("The library is still opening. Try again in a moment.");
    return repo.createCollection(name, icon, color);
  },
  storeOnboardingStep: (step) => storeOnboardingStep(step),
  dismissOnboarding: () => dismissOnboarding(),
};

export function mainSlots(): MainSlots {
  return slots;
}

/** Puts a view of another part of the application into the main window. */
export function provideMainSlot<K extends keyof MainSlots>(name: K, value: MainSlots[K]): void {
  slots[name] = value;
}
