// Draws the main window's feedback: the undo entries in a column with the toast above them, the
// question a link must pass, and the conceal question. The store is `Feedback`.
import { createContext, useContext, useEffect, useRef, useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import { ConfirmDialog } from "../components/Dialog";
import { Button } from "../components/controls";
import { platform } from "../platform/adapter";
import { showHud } from "../platform/hud";
import { privacyQuestion } from "./privacyQuestions";
import {
  Feedback,
  TOAST_MS,
  type FeedbackState,
  type LinkActions,
  type ToastState,
} from "./feedback";
import { linkQuestion } from "./notices";
import { undoTimeoutMs, type UndoEntry, type UndoInput } from "./undo";
import "./feedback.css";

let page: Feedback | null = null;

/** The page's one feedback store, talking to the core's heads-up display and notifications. */
export function pageFeedback(): Feedback {
  page ??= new Feedback({
    showHud,
    notifySyncError: (_title, body) => platform.notifications.syncError(body),
    now: () => Date.now(),
  });
  return page;
}

export const FeedbackContext = createContext<Feedback | null>(null);

/** The feedback store of the window: the provided one, else the page's. */
export function useFeedback(): Feedback {
  return useContext(FeedbackContext) ?? pageFeedback();
}

export function useFeedbackState(): FeedbackState {
  const feedback = useFeedback();
  return useSyncExternalStore(feedback.subscribe, feedback.getSnapshot);
}

// A timer tied to one key: re-renders do not restart it.
function useTimeout(key: number, ms: number, done: () => void): void {
  const latest = useRef(done);
  latest.current = done;
  useEffect(() => {
    if (ms <= 0) return;
    const timer = setTimeout(() => latest.current(), ms);
    return () => clearTimeout(timer);
  }, [key, ms]);
}

function ToastView({ toast, feedback }: { toast: ToastState; feedback: Feedback }) {
  useTimeout(toast.key, toast.timeoutMs ?? TOAST_MS, () => feedback.dismissToast(toast.key));
  return (
    <div className="toast" role="status" aria-live="polite" data-key={toast.key}>
      {toast.loading && <span className="spinner" aria-hidden="true" />}
      <span>{toast.message}</span>
    </div>
  );
}

function UndoEntryView({ entry, feedback }: { entry: UndoEntry; feedback: Feedback }) {
  useTimeout(entry.key, undoTimeoutMs(entry), () => feedback.dismissUndo(entry.key));
  return (
    <div className="undo-toast" role="status" aria-live="polite" data-in-stack="">
      <div className="undo-toast-text">
        <span>{entry.label}</span>
        {entry.note && <span className="undo-toast-note">{entry.note}</span>}
      </div>
      {entry.revert ? (
        <Button variant="ghost" onClick={() => void feedback.undo(entry.key)}>
          Undo
        </Button>
      ) : (
        <Button
          variant="ghost"
          aria-label="Dismiss"
          onClick={() => feedback.dismissUndo(entry.key)}
        >
          OK
        </Button>
      )}
    </div>
  );
}

export interface FeedbackLayerProps {
  linkActions: LinkActions;
  setConcealed(clip: ClipCard, concealed: boolean): Promise<UndoInput>;
}

export function FeedbackLayer({ linkActions, setConcealed }: FeedbackLayerProps) {
  const feedback = useFeedback();
  const state = useFeedbackState();
  const link = state.link ? linkQuestion(state.link) : null;
  const conceal = state.conceal
    ? privacyQuestion(state.conceal.concealed ? "reveal" : "conceal", 1)
    : null;
  return (
    <>
      {(state.toast || state.undo.length > 0) && (
        <div className="feedback-column">
          {state.undo.map((entry) => (
            <UndoEntryView key={entry.key} entry={entry} feedback={feedback} />
          ))}
          {state.toast && (
            <ToastView key={state.toast.key} toast={state.toast} feedback={feedback} />
          )}
        </div>
      )}
      {link && (
        <ConfirmDialog
          title={link.title}
          message={link.body}
          confirmLabel={link.confirmLabel}
          onCancel={feedback.cancelLink}
          onConfirm={() => void feedback.confirmLink(linkActions)}
          focusConfirm
        />
      )}
      {conceal && (
        <ConfirmDialog
          title={conceal.title}
          message={<p className="confirm-dialog-text">{conceal.paragraphs.join("\n\n")}</p>}
          confirmLabel={conceal.confirmLabel}
          onCancel={feedback.cancelConceal}
          onConfirm={() => void feedback.confirmConceal(setConcealed)}
        />
      )}
    </>
  );
}
