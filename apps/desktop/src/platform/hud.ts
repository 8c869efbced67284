// The heads-up display as every page reaches it. Both calls are fire and forget: the display is a
// courtesy, so a refusal is logged and never shown, and the sender carries on as it was.
import type { HudMessage } from "../capture/announce";
import { isDesktopHost } from "../bridge";
import { invokeNative } from "../errors/invokeNative";
import { logWarn } from "../errors/log";
import { showToast } from "../foundations/toast";

/** Shows a message on the display; outside the desktop host the page's own toast says it. */
export function showHud(message: HudMessage): void {
  if (!isDesktopHost()) {
    showToast(
      message.detail ? `${message.title} · ${message.detail}` : message.title,
      message.timeoutMs,
    );
    return;
  }
  invokeNative("show_hud", { message }, null, { announce: false }).catch((error: unknown) => {
    logWarn("hud.show.refused", { kind: message.kind }, error);
  });
}

/** Runs one of the display's actions in the core; outside the desktop host nothing. */
export function runHudAction(action: string, clipId: string | null): void {
  if (!isDesktopHost()) return;
  invokeNative("hud_action", { action, clipId }, null, { announce: false }).catch(
    (error: unknown) => {
      logWarn("hud.action.refused", { action }, error);
    },
  );
}
