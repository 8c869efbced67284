// The page's AI providers: label classification, text recognition, translation and link
// previews, each calling the core only while its status report offers the feature. Failures of
// the core reach the caller as its own sentences; the enrichment decides what they mean.
import type { LinkPreviewResult } from "@tarno/core";
import { invokeRaw } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { fetchLinkPreview } from "../links/fetchLinkPreview";
import { aiCapabilities } from "./capabilities";

/** Up to three labels of a text, best first, with the type and language they suggest. */
export interface TextClassification {
  labels: string[];
  confidence: number | null;
  suggestedType: string | null;
  suggestedTypeConfidence: number | null;
  sourceLanguage: string | null;
}

export interface ImageInput {
  bytes: Uint8Array;
  mime: string;
}

export interface Translation {
  text: string;
  sourceLanguage: string | null;
}

export interface AiProviders {
  /** Null while classification is unavailable. */
  classifyText(text: string): Promise<TextClassification | null>;
  /** The text read in the picture; null while text recognition is unavailable. */
  ocrImage(image: ImageInput): Promise<string | null>;
  /** Null while translation is unavailable. */
  translateText(text: string, targetLanguage: string): Promise<Translation | null>;
  /** Null outside the app, for a link the core would refuse, and on any failure. */
  fetchLinkPreview(url: string): Promise<LinkPreviewResult | null>;
}

const numberOrNull = (value: unknown): number | null =>
  typeof value === "number" && Number.isFinite(value) ? value : null;
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

function classificationOf(reply: unknown): TextClassification | null {
  if (typeof reply !== "object" || reply === null || Array.isArray(reply)) return null;
  const record = reply as Record<string, unknown>;
  const labels = Array.isArray(record.labels)
    ? record.labels.filter((label): label is string => typeof label === "string")
    : [];
  return {
    labels,
    confidence: numberOrNull(record.confidence),
    suggestedType: textOrNull(record.suggestedType),
    suggestedTypeConfidence: numberOrNull(record.suggestedTypeConfidence),
    sourceLanguage: textOrNull(record.sourceLanguage),
  };
}

function translationOf(reply: unknown): Translation | null {
  if (typeof reply === "string") return { text: reply, sourceLanguage: null };
  if (typeof reply !== "object" || reply === null) return null;
  const record = reply as Record<string, unknown>;
  return typeof record.text === "string"
    ? { text: record.text, sourceLanguage: textOrNull(record.sourceLanguage) }
    : null;
}

// Background work: a failure is the caller's to log or count, never the window's notice.
const quiet = { announce: false };

export const aiProviders: AiProviders = {
  async classifyText(text) {
    if (!(await aiCapabilities()).classification) return null;
    return classificationOf(
      await invokeNative<unknown>("classify_text", { text }, NO_PREVIEW, quiet),
    );
  },
  async ocrImage(image) {
    if (!(await aiCapabilities()).ocr) return null;
    const reply = await invokeRaw<unknown>("ocr_image", image.bytes);
    return typeof reply === "string" ? reply : "";
  },
  async translateText(text, targetLanguage) {
    if (!(await aiCapabilities()).translation) return null;
    const reply = await invokeNative<unknown>(
      "translate_text",
      { text, targetLanguage },
      NO_PREVIEW,
      quiet,
    );
    return translationOf(reply);
  },
  fetchLinkPreview,
};
