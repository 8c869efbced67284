// Toasts a view shows for its own actions: one offering undo, one reporting a status.
import { useEffect } from "react";
import { Button } from "./controls";

export const UNDO_TOAST_MS = 8000;
export const UNDO_TOAST_WITH_NOTE_MS = 12000;
export const STATUS_TOAST_MS = 1800;

function useDismissAfter(timeoutMs: number, onDismiss: () => void): void {
  useEffect(() => {
    if (timeoutMs <= 0) return;
    const timer = setTimeout(onDismiss, timeoutMs);
    return () => clearTimeout(timer);
  }, [timeoutMs, onDismiss]);
}

export interface UndoToastProps {
  message: string;
  note?: string;
  onUndo?: () => void;
  onDismiss: () => void;
  timeoutMs?: number;
}

export function UndoToast({ message, note, onUndo, onDismiss, timeoutMs }: UndoToastProps) {
  useDismissAfter(timeoutMs ?? (note ? UNDO_TOAST_WITH_NOTE_MS : UNDO_TOAST_MS), onDismiss);
  return (
    <div className="undo-toast" role="status" aria-live="polite">
      <div className="undo-toast-text">
        <span>{message}</span>
        {note && <span className="undo-toast-note">{note}</span>}
      </div>
      {onUndo ? (
        <Button
          variant="ghost"
          onClick={() => {
            onUndo();
            onDismiss();
          }}
        >
          Undo
        </Button>
      ) : (
        <Button variant="ghost" aria-label="Dismiss" onClick={onDismiss}>
          OK
        </Button>
      )}
    </div>
  );
}

export interface StatusToastProps {
  message: string;
  spinner?: boolean;
  onDismiss: () => void;
  /** 0 or less keeps the toast until the view removes it. */
  timeoutMs?: number;
}

export function StatusToast({
  message,
  spinner = false,
  onDismiss,
  timeoutMs = STATUS_TOAST_MS,
}: StatusToastProps) {
  useDismissAfter(timeoutMs, onDismiss);
  return (
    <div className="status-toast" role="status" aria-live="polite">
      {spinner && <span className="spinner" aria-hidden="true" />}
      <span>{message}</span>
    </div>
  );
}
