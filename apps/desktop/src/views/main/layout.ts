// The window's layout width: at most 760 px the search field leaves the title bar for the
// library, as the shared style sheet's narrow rules expect.
import { useSyncExternalStore } from "react";

export const NARROW_LAYOUT = "(max-width: 760px)";

// A page without media queries (a test's DOM) lays out wide.
function narrowQuery(): MediaQueryList | null {
  return typeof window.matchMedia === "function" ? window.matchMedia(NARROW_LAYOUT) : null;
}

function subscribe(listener: () => void): () => void {
  const query = narrowQuery();
  query?.addEventListener("change", listener);
  return () => query?.removeEventListener("change", listener);
}

export function useNarrowLayout(): boolean {
  return useSyncExternalStore(subscribe, () => narrowQuery()?.matches ?? false);
}
