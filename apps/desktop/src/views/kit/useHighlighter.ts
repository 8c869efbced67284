// Code views colour their text once the highlighter has loaded; it is asked for by the first one
// drawn.
import { useEffect, useSyncExternalStore } from "react";
import { highlighterLoaded, loadHighlighter, subscribeHighlighter } from "./highlight";
import { logWarn } from "../../errors/log";

/** Whether the highlighter is loaded; the view is drawn again when it is. */
export function useHighlighter(): boolean {
  const loaded = useSyncExternalStore(subscribeHighlighter, highlighterLoaded, highlighterLoaded);
  useEffect(() => {
    if (!loaded) {
      loadHighlighter().catch((error: unknown) => logWarn("highlight.load.failed", {}, error));
    }
  }, [loaded]);
  return loaded;
}
