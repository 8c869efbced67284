// The multi-clip panel's rules: the source text under its budget and the warning about what was
// left out. The instructions are the model vocabulary's (`multiClipPrompt`), the client is the
// pages' `transformModel`.
import type { ClipCard } from "@tarno/core/card";
import type { MultiClipOperation, TransformPreset } from "@tarno/core/llm";
import { cardText, plural } from "./model";

/** Keeps the packed text within the custom preset's 6,000 characters. */
export const SOURCE_BUDGET = 5_500;

export interface PackedSources {
  text: string;
  /** Ids of the clips in the text, in their given order. */
  included: string[];
  dropped: number;
  truncated: number;
}

const SEPARATOR = "\n\n";

/**
 * Blocks in the clips' order while they fit; a clip that does not fit is left out and the next
 * ones are still tried. Only while nothing is in yet, a clip whose block leaves room for some of
 * its body goes in cut short, and that uses the whole budget.
 */
export function packSourceClips(
  cards: readonly Pick<ClipCard, "id" | "title" | "body" | "cardPreview" | "preview">[],
  budget = SOURCE_BUDGET,
): PackedSources {
  const blocks: string[] = [];
  const included: string[] = [];
  let left = budget;
  let dropped = 0;
  let truncated = 0;
  for (const card of cards) {
    const head = `[SOURCE ${card.id}]\nTitle: ${card.title}\n`;
    const body = cardText(card as ClipCard);
    const cost = (blocks.length > 0 ? SEPARATOR.length : 0) + head.length + body.length;
    if (cost <= left) {
      blocks.push(head + body);
      included.push(card.id);
      left -= cost;
    } else if (blocks.length === 0 && left - head.length >= 1) {
      blocks.push(head + body.slice(0, left - head.length));
      included.push(card.id);
      left = 0;
      truncated += 1;
    } else {
      dropped += 1;
    }
  }
  return { text: blocks.join(SEPARATOR), included, dropped, truncated };
}

export function packingWarning(packed: PackedSources): string | null {
  if (packed.dropped === 0 && packed.truncated === 0) return null;
  let text = "";
  if (packed.dropped > 0) {
    text += `${packed.dropped} ${plural(packed.dropped, "clip")} didn't fit and ${plural(packed.dropped, "was", "were")} left out. `;
  }
  if (packed.truncated > 0) {
    text += `${packed.truncated} ${plural(packed.truncated, "clip was", "clips were")} too long and got cut short. `;
  }
  return text + "Results cover only the clips listed above.";
}

export const MULTI_CLIP_OPERATIONS: readonly MultiClipOperation[] = [
  "summarize",
  "compare",
  "extract",
  "ask",
];

/** The pages' model client, as far as the panels use it; tests hand in their own. */
export interface LanguageModelService {
  status(): Promise<string>;
  model(): Promise<string | null>;
  warm?(): Promise<void>;
  transform(text: string, preset: TransformPreset, signal?: AbortSignal): AsyncIterable<string>;
}
