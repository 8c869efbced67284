// The page's one toast: a short status line at the top or bottom of the window.
import { useEffect, useSyncExternalStore } from "react";
import type { Surface } from "../foundations/platform";
import { isDesktopShell } from "./detect";
import { listenNative } from "../errors/invokeNative";

export type ToastPosition = "top" | "bottom";

interface Toast {
  id: number;
  message: string;
  position: ToastPosition;
}

export const DEFAULT_TOAST_MS = 2600;
export const HUD_FALLBACK_MS = 10000;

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

/** Distance of the toast from its window edge, in pixels. */
export function toastHostPosition(position: ToastPosition): number {
  return position === "top" ? 54 : 22;
}

interface HudFallback {
  title?: unknown;
  detail?: unknown;
  timeoutMs?: unknown;
}

function showHudFallback(payload: HudFallback | null): void {
  const title = typeof payload?.title === "string" ? payload.title : "";
  const detail = typeof payload?.detail === "string" ? payload.detail : "";
  const timeout = typeof payload?.timeoutMs === "number" ? payload.timeoutMs : HUD_FALLBACK_MS;
  showTopToast(detail ? `${title} · ${detail}` : title, timeout);
}

export function GlobalToastHost({ surface }: { surface: Surface }) {
  const toast = useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => current,
  );

  useEffect(() => {
    if (surface !== "main" || !isDesktopShell()) return;
    return listenNative<HudFallback | null>("tarno://hud-fallback", showHudFallback);
  }, [surface]);

  if (!toast) return null;
  return (
    <div
      key={toast.id}
      className="global-toast"
      role="status"
      aria-live="polite"
      data-position={toast.position}
      style={{
        position: "fixed",
        left: 0,
        right: 0,
        [toast.position]: toastHostPosition(toast.position),
        display: "flex",
        justifyContent: "center",
        pointerEvents: "none",
        zIndex: 2000,
      }}
    >
      <span className="global-toast-message">{toast.message}</span>
    </div>
  );
}
