// The fill-in step bound to the page's adapter, for pastes that start outside the adapter (the
// paste stack's steps).
import type { ClipCard } from "@tarno/core/card";
import type { RenderResult } from "@tarno/core/snippets";
import { platform } from "../../platform/adapter";
import { fillSnippetForPaste } from "./FillInDialog";

export function fillForPaste(
  text: string,
  card: Pick<ClipCard, "kind" | "snippet">,
): Promise<RenderResult | null> {
  return fillSnippetForPaste(text, card, { readClipboard: () => platform.clipboard.readText() });
}
