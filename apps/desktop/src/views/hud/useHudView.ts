// The heads-up display page's state, kept from the core's events and, at start, from the
// message the core already has on display.
import { useEffect, useReducer } from "react";
import { logWarn } from "../../errors/log";
import { INITIAL_HUD_VIEW, nextHudView, readHudMessage, type HudView } from "./hudModel";
import { listenHud, pendingHudMessage } from "./hudClient";

export function useHudView(): HudView {
  const [view, dispatch] = useReducer(nextHudView, INITIAL_HUD_VIEW);
  useEffect(() => {
    let live = true;
    const receive = (payload: unknown) => {
      const message = readHudMessage(payload);
      if (!message) {
        logWarn("hud.message.unreadable", { type: typeof payload });
        return;
      }
      dispatch({ type: "message", message });
    };
    const stop = listenHud({
      message: receive,
      dismiss: () => dispatch({ type: "dismiss" }),
      hover: (hovered) => dispatch({ type: "hover", hovered }),
    });
    // A message sent before this page loaded; an event seen since then is newer or the same.
    void pendingHudMessage().then((payload) => {
      if (live && payload !== null && payload !== undefined) receive(payload);
    });
    return () => {
      live = false;
      stop();
    };
  }, []);
  return view;
}
