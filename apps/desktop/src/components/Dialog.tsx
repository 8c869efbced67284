// Modal dialogs: focus kept inside, Escape and the backdrop close, focus returns afterwards.
import { useEffect, useRef } from "react";
import type { KeyboardEvent, ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "./controls";
import { Icon } from "./Icon";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  /** "first" (default), "last", or a selector inside the dialog. */
  initialFocus?: string;
  closeOnBackdrop?: boolean;
  width?: number;
  className?: string;
}

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

export function Dialog({
  title,
  onClose,
  children,
  initialFocus = "first",
  closeOnBackdrop = true,
  width = 480,
  className,
}: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const root = panel.current!;
    const all = focusables(root);
    const target =
      initialFocus === "first"
        ? all[0]
        : initialFocus === "last"
          ? all.at(-1)
          : (root.querySelector<HTMLElement>(initialFocus) ?? all[0]);
    (target ?? root).focus();
    return () => previous?.focus();
    // The focus is placed once, when the dialog opens, whatever the props do later.
  }, []);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key !== "Tab") return;
    const all = focusables(panel.current!);
    if (all.length === 0) {
      event.preventDefault();
      return;
    }
    const first = all[0]!;
    const last = all.at(-1)!;
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return createPortal(
    <div
      className="dialog-backdrop"
      onPointerDown={(event) => {
        if (!closeOnBackdrop || event.target !== event.currentTarget) return;
        // Without this the press would go on to focus the page behind, after the focus has
        // gone back to what opened the dialog.
        event.preventDefault();
        onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        className={["dialog", className].filter(Boolean).join(" ")}
        style={{ width }}
        onKeyDown={onKeyDown}
      >
        <h2 className="dialog-title">{title}</h2>
        {children}
      </div>
    </div>,
    document.body,
  );
}

export interface ConfirmDialogProps {
  title: string;
  message: ReactNode;
  confirmLabel: string;
  onConfirm: () => void;
  onCancel: () => void;
  /** Which button has the focus when the dialog opens: Cancel unless said otherwise. */
  focusConfirm?: boolean;
}

export function ConfirmDialog({
  title,
  message,
  confirmLabel,
  onConfirm,
  onCancel,
  focusConfirm = false,
}: ConfirmDialogProps) {
  return (
    <Dialog
      title={title}
      onClose={onCancel}
      width={420}
      className="confirm-dialog"
      initialFocus={focusConfirm ? "last" : "first"}
    >
      <div className="confirm-dialog-body">
        <Icon name="alert-triangle" size={20} className="confirm-dialog-icon" />
        <div>{message}</div>
      </div>
      <div className="dialog-actions">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="danger" onClick={onConfirm}>
          {confirmLabel}
        </Button>
      </div>
    </Dialog>
  );
}
