// The heads-up display page's own calls to the core: its size, the pending message and the events
// it follows. Its actions go through the pages' one HUD client (platform/hud.ts).
import { invokeNative } from "../../errors/invokeNative";
import { listenEvent } from "../../platform/adapter";
import type { HudResize } from "./hudModel";

export const HUD_EVENT = "tarno://hud";
export const HUD_DISMISS_EVENT = "tarno://hud-dismiss";
export const HUD_HOVER_EVENT = "tarno://hud-hover";

/** Tells the core how large the window around the panel must be. */
export function reportHudSize(size: HudResize): void {
  invokeNative("resize_hud", { ...size }, null).catch(() => undefined);
}

/** The message the core has on display, for a page that loads after it was sent. */
export function pendingHudMessage(): Promise<unknown> {
  return invokeNative<unknown>("hud_pending", {}, null).catch(() => null);
}

export interface HudListeners {
  message(payload: unknown): void;
  dismiss(): void;
  hover(hovered: boolean): void;
}

/** Follows the core's three heads-up events; answers the function that stops following. */
export function listenHud(listeners: HudListeners): () => void {
  const stops = [
    listenEvent<unknown>(HUD_EVENT, (payload) => listeners.message(payload)),
    listenEvent<unknown>(HUD_DISMISS_EVENT, () => listeners.dismiss()),
    listenEvent<unknown>(HUD_HOVER_EVENT, (payload) => listeners.hover(payload === true)),
  ];
  return () => stops.forEach((stop) => stop());
}
