// What the main window says back to the user, as one store its views subscribe to: the single
// toast, the undo entries, the confirmation a link must pass before it copies, pastes or changes
// capture, the conceal question, the native-error notice and the sync-failure notification.
// Views call it through `useFeedback()`; the layer that draws it is FeedbackLayer.
import type { ClipCard } from "@tarno/core/card";
import type { HudMessage } from "../capture/announce";
import { userMessageOf } from "../errors/categories";
import { logWarn } from "../errors/log";
import {
  copiedInsteadHud,
  linkQuestion,
  nextNativeError,
  nextSyncNotice,
  SYNC_NOTICE_TITLE,
  type LinkConfirmation,
  type NativeErrorMemory,
} from "./notices";
import { withUndo, type UndoEntry, type UndoInput } from "./undo";

export const TOAST_MS = 1800;

export interface ToastState {
  readonly key: number;
  readonly message: string;
  readonly loading?: boolean;
  /** 0 or less keeps it until the next toast. */
  readonly timeoutMs?: number;
}

export interface FeedbackState {
  readonly toast: ToastState | null;
  readonly undo: readonly UndoEntry[];
  readonly link: LinkConfirmation | null;
  readonly conceal: ClipCard | null;
  /** True once a native failure was announced: the library stops waiting for its first load. */
  readonly nativeErrorSeen: boolean;
}

/** What confirming a link question does; the main window supplies the clip store's calls. */
export interface LinkActions {
  pastePlain(clip: ClipCard): Promise<unknown>;
  copy(clip: ClipCard): Promise<unknown>;
  setCapturePaused(paused: boolean): Promise<unknown>;
}

export interface FeedbackDeps {
  showHud(message: HudMessage): void;
  notifySyncError(title: string, body: string): Promise<unknown>;
  now(): number;
}

export class Feedback {
  private state: FeedbackState = {
    toast: null,
    undo: [],
    link: null,
    conceal: null,
    nativeErrorSeen: false,
  };
  private readonly listeners = new Set<() => void>();
  private key = 0;
  private nativeMemory: NativeErrorMemory | null = null;
  private syncMemory: string | null = null;
  private syncStatus: string | null = null;

  constructor(private readonly deps: FeedbackDeps) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): FeedbackState => this.state;

  private set(change: Partial<FeedbackState>): void {
    this.state = { ...this.state, ...change };
    for (const listener of [...this.listeners]) listener();
  }

  private nextKey = (): number => ++this.key;

  /** Shows one toast, replacing the one on screen. */
  toast = (message: string, options: { loading?: boolean; timeoutMs?: number } = {}): void => {
    this.set({ toast: { key: this.nextKey(), message, ...options } });
  };

  /** Removes the toast with this key; a newer toast stays. */
  dismissToast = (key: number): void => {
    if (this.state.toast?.key === key) this.set({ toast: null });
  };

  /**
   * Takes a paste failure the core could only turn into a copy: the heads-up display tells
   * which keys to press. False for every other failure.
   */
  copiedInstead = (failure: unknown): boolean => {
    const hud = copiedInsteadHud(userMessageOf(failure));
    if (!hud) return false;
    this.deps.showHud(hud);
    return true;
  };

  /**
   * Runs an action and says how it went: false says nothing, success the text, a failure its
   * user message ("Pasted" failures go to the copied-instead notice first).
   */
  showOutcome = async (action: () => Promise<unknown>, success: string): Promise<void> => {
    let answer: unknown;
    try {
      answer = await action();
    } catch (error) {
      if (success === "Pasted" && this.copiedInstead(error)) return;
      const fallback = success === "Pasted" ? "Could not paste" : "Could not copy";
      this.toast(userMessageOf(error) || fallback);
      return;
    }
    if (answer !== false) this.toast(success);
  };

  /** Runs a save; "Queued" while sync cannot deliver it, even when the save is quiet. */
  showSaved = async (action: () => Promise<unknown>, quietOnSuccess = false): Promise<void> => {
    try {
      await action();
    } catch (error) {
      this.toast(userMessageOf(error) || "Could not save");
      return;
    }
    if (this.syncStatus === "offline" || this.syncStatus === "paused") this.toast("Queued");
    else if (!quietOnSuccess) this.toast("Saved");
  };

  pushUndo = (result: UndoInput): void => {
    const undo = withUndo(this.state.undo, result, this.nextKey);
    if (undo !== this.state.undo) this.set({ undo });
  };

  dismissUndo = (key: number): void => {
    if (!this.state.undo.some((entry) => entry.key === key)) return;
    this.set({ undo: this.state.undo.filter((entry) => entry.key !== key) });
  };

  /** Takes the entry away and runs its undo; a failure is said as a toast. */
  undo = async (key: number): Promise<void> => {
    const entry = this.state.undo.find((candidate) => candidate.key === key);
    if (!entry) return;
    this.dismissUndo(key);
    if (!entry.revert) return;
    try {
      await entry.revert();
    } catch (error) {
      logWarn("feedback.undo.failed", { label: entry.label }, error);
      this.toast(userMessageOf(error) || "Could not undo that");
    }
  };

  /**
   * Ctrl+Z: takes back the newest change that can be taken back, as its "Undo" would. False when
   * no entry on screen has an undo.
   */
  undoLatest = (): boolean => {
    const entry = this.state.undo.findLast((candidate) => candidate.revert !== undefined);
    if (!entry) return false;
    void this.undo(entry.key);
    return true;
  };

  /** A failed native operation; answers whether it was shown (repeats within 4 s are not). */
  nativeError = (detail: unknown): boolean => {
    const memory = nextNativeError(this.nativeMemory, detail, this.deps.now());
    if (!memory) return false;
    this.nativeMemory = memory;
    this.set({ nativeErrorSeen: true });
    this.toast(memory.message);
    return true;
  };

  /**
   * Follows the sync engine: notifies once per entry into a failing state, and only when this
   * user has another paired device to sync with.
   */
  syncStatusChanged = (status: string | null, pairedDevices: number): void => {
    this.syncStatus = status;
    if (pairedDevices <= 1 || status === null) return;
    const next = nextSyncNotice(this.syncMemory, status);
    this.syncMemory = next.memory;
    if (next.body) void this.deps.notifySyncError(SYNC_NOTICE_TITLE, next.body).catch(() => {});
  };

  askLink = (confirmation: LinkConfirmation): void => this.set({ link: confirmation });

  cancelLink = (): void => this.set({ link: null });

  /** Closes the question, then runs what the link asked for. */
  confirmLink = async (actions: LinkActions): Promise<void> => {
    const link = this.state.link;
    if (!link) return;
    this.set({ link: null });
    const failure = linkQuestion(link).failure;
    try {
      if (link.kind === "paste") await actions.pastePlain(link.clip);
      else if (link.kind === "copy") await actions.copy(link.clip);
      else await actions.setCapturePaused(link.paused);
    } catch (error) {
      if (link.kind === "paste" && this.copiedInstead(error)) return;
      this.toast(userMessageOf(error) || failure);
    }
  };

  askConceal = (clip: ClipCard): void => this.set({ conceal: clip });

  cancelConceal = (): void => this.set({ conceal: null });

  /** Flips the clip's concealed state and offers the change back as an undo entry. */
  confirmConceal = async (
    setConcealed: (clip: ClipCard, concealed: boolean) => Promise<UndoInput>,
  ): Promise<void> => {
    const clip = this.state.conceal;
    if (!clip) return;
    this.set({ conceal: null });
    try {
      this.pushUndo(await setConcealed(clip, !clip.concealed));
    } catch (error) {
      this.toast(userMessageOf(error) || "That didn’t work");
    }
  };
}
