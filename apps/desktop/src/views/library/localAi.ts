// The multi-clip panel's rules: the source text under its budget, the warning about what was left
// out, the prompts, and the pages' model interface the panel talks to.
import type { ClipCard } from "@tarno/core/card";
import { cardText, plural } from "./model";

export const SOURCE_BUDGET = 5_500;

export interface AiSource {
  text: string;
  included: string[];
  leftOut: number;
  cutShort: number;
}

/** Blocks in card order while they fit; only a first block that cannot fit is cut to fit. */
export function buildAiSource(cards: readonly ClipCard[], budget = SOURCE_BUDGET): AiSource {
  const blocks: string[] = [];
  const included: string[] = [];
  let used = 0;
  let leftOut = 0;
  let cutShort = 0;
  for (const card of cards) {
    const block = `[SOURCE ${card.id}]\nTitle: ${card.title}\n${cardText(card)}`;
    const cost = (blocks.length > 0 ? 2 : 0) + block.length;
    if (used + cost <= budget) {
      blocks.push(block);
      included.push(card.id);
      used += cost;
    } else if (blocks.length === 0) {
      blocks.push(block.slice(0, budget));
      included.push(card.id);
      used = budget;
      cutShort += 1;
    } else {
      leftOut += 1;
    }
  }
  return { text: blocks.join("\n\n"), included, leftOut, cutShort };
}

export function aiWarning(source: AiSource): string | null {
  if (source.leftOut === 0 && source.cutShort === 0) return null;
  let text = "";
  if (source.leftOut > 0) {
    text += `${source.leftOut} ${plural(source.leftOut, "clip")} didn't fit and ${plural(source.leftOut, "was", "were")} left out. `;
  }
  if (source.cutShort > 0) {
    text += `${source.cutShort} ${plural(source.cutShort, "clip was", "clips were")} too long and got cut short. `;
  }
  return text + "Results cover only the clips listed above.";
}

export type AiMode = "summarize" | "compare" | "extract" | "ask";

const RULE =
  "Cite every claim with the exact [SOURCE id] marker from the data. Never cite a source that does not support the claim.";

export function aiPrompt(mode: AiMode, question = ""): string {
  switch (mode) {
    case "summarize":
      return `Summarize the supplied clips as a concise overview. ${RULE}`;
    case "compare":
      return `Compare agreements, differences, and conflicts across the supplied clips. ${RULE}`;
    case "extract":
      return `Extract concrete facts, decisions, dates, people, URLs, and action items from the supplied clips. ${RULE}`;
    case "ask":
      return `Answer only this question about the supplied clips: ${question.trim()} ${RULE} If the clips do not answer it, say so.`;
  }
}

/** The pages' interface to the local language model. */
export interface LanguageModelService {
  status(): Promise<string>;
  model(): Promise<string | null>;
  transform(
    text: string,
    request: { id: string; prompt: string },
    signal: AbortSignal,
  ): AsyncIterable<string>;
}

export const LANGUAGE_MODEL_MISSING =
  "The local language model is not available in this build yet.";

/**
 * Stands in until the pages' side of the language model exists: every call fails, which the
 * panel shows as a model that is not ready.
 */
export const languageModelService: LanguageModelService = {
  status: () => Promise.reject(new Error(LANGUAGE_MODEL_MISSING)),
  model: () => Promise.resolve(null),
  transform() {
    return {
      [Symbol.asyncIterator]: () => ({
        next: () => Promise.reject(new Error(LANGUAGE_MODEL_MISSING)),
      }),
    };
  },
};
