// The host of the page's one toast (a short status line at the top or bottom of the window), and
// the heads-up display's fallback on the main page.
import { useEffect, useSyncExternalStore } from "react";
import type { Surface } from "../foundations/platform";
import { isDesktopShell } from "../foundations/detect";
import { listenNative } from "../errors/invokeNative";
import {
  currentToast,
  DEFAULT_TOAST_MS,
  showToast,
  showTopToast,
  subscribeToast,
  type ToastPosition,
} from "../foundations/toast";

export { DEFAULT_TOAST_MS, showToast, showTopToast, type ToastPosition };

export const HUD_FALLBACK_MS = 10000;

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
  const toast = useSyncExternalStore(subscribeToast, currentToast);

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
