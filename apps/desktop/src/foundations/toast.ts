// The page's one toast as state: what it says, where, and until when. Any layer may show one; the
// shell's toast host draws it.
export type ToastPosition = "top" | "bottom";

export interface Toast {
  id: number;
  message: string;
  position: ToastPosition;
}

export const DEFAULT_TOAST_MS = 2600;

let current: Toast | null = null;
let nextId = 1;
const listeners = new Set<() => void>();

function publish(toast: Toast | null): void {
  current = toast;
  for (const listener of [...listeners]) listener();
}

function show(message: string, position: ToastPosition, timeoutMs: number): void {
  const toast = { id: nextId++, message, position };
  publish(toast);
  // 0 keeps it until the next toast.
  if (timeoutMs <= 0) return;
  // A newer toast replaces this one; this timer must then leave it alone.
  setTimeout(() => {
    if (current?.id === toast.id) publish(null);
  }, timeoutMs);
}

/** Shows a toast at the bottom, replacing any toast on screen; 0 keeps it until the next one. */
export function showToast(message: string, timeoutMs: number = DEFAULT_TOAST_MS): void {
  show(message, "bottom", timeoutMs);
}

/** Shows a toast at the top, replacing any toast on screen. */
export function showTopToast(message: string, timeoutMs: number = DEFAULT_TOAST_MS): void {
  show(message, "top", timeoutMs);
}

/** Follows the toast on screen; answers the function that stops following. */
export function subscribeToast(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The toast on screen, or null. */
export function currentToast(): Toast | null {
  return current;
}
