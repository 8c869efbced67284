// Which on-device AI features the core offers, read once from its status report and shared by
// every caller in the page; the models view clears it after it changed the installed models.
import { isDesktopHost } from "../bridge";
import { invokeNative } from "../errors/invokeNative";

/** The features the core reports as usable now. */
export interface AiCapabilities {
  embeddings: boolean;
  classification: boolean;
  ocr: boolean;
  translation: boolean;
}

/** The core's AI status report; the fields besides the four flags are the models' own. */
export type AiModelInfo = Record<string, unknown> & AiCapabilities;

const NONE: AiCapabilities = {
  embeddings: false,
  classification: false,
  ocr: false,
  translation: false,
};

let cached: Promise<AiModelInfo> | null = null;

function flagsOf(reply: unknown): AiModelInfo {
  const record =
    typeof reply === "object" && reply !== null && !Array.isArray(reply)
      ? (reply as Record<string, unknown>)
      : {};
  return {
    ...record,
    embeddings: record.embeddings === true,
    classification: record.classification === true,
    ocr: record.ocr === true,
    translation: record.translation === true,
  };
}

/**
 * The core's AI status report, fetched once and shared. Outside the desktop app every feature
 * is off. A failed fetch answers every feature off to those waiting on it and is not kept, so
 * the next call asks again.
 */
export function aiModelInfo(): Promise<AiModelInfo> {
  if (!isDesktopHost()) return Promise.resolve({ ...NONE });
  if (cached) return cached;
  const fetching = invokeNative<unknown>("ai_model_info", {}, NONE, { announce: false }).then(
    flagsOf,
    () => {
      if (cached === fetching) cached = null;
      return { ...NONE };
    },
  );
  cached = fetching;
  return fetching;
}

/** The four feature flags of the status report. */
export async function aiCapabilities(): Promise<AiCapabilities> {
  const { embeddings, classification, ocr, translation } = await aiModelInfo();
  return { embeddings, classification, ocr, translation };
}

/** Forgets the report, so the next caller reads the core's state afresh. */
export function clearAiCapabilities(): void {
  cached = null;
}
