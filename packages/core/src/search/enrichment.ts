// What the on-device AI learns about one clip for search (text in a picture, a link's metadata,
// topic labels, language, translation), built into one enrichment record from whichever
// providers the caller hands in; and which clips the launch sweep still has to enrich.
import { isPreviewBlocked } from "../clip/domains";
import type { BlobRef, Clip } from "../clip/types";
import type { ClipAiEnrichment, LinkPreview } from "../records/enrichment";
import { aiTextOf } from "./indexText";

/** The embedding model's asset id, written into every record that is not a marker. */
export const ENRICHMENT_MODEL = "all-MiniLM-L6-v2-onnx-int8";
/** A picture that was read and showed no usable text. */
export const OCR_EMPTY_MARKER = "ocr:empty";
/** A link for which no metadata could be obtained; tried again after a week. */
export const LINK_NONE_MARKER = "link:none";
export const LINK_RETRY_MS = 604_800_000;
export const DEFAULT_CLASSIFICATION_THRESHOLD = 0.2;

export interface ImageBytes {
  bytes: Uint8Array;
  mime: string;
}

/** The label classifier's answer (a `ClassifyResult` without its provider). */
export interface ClassificationAnswer {
  labels?: readonly unknown[] | null;
  confidence?: number | null;
  suggestedType?: string | null;
  suggestedTypeConfidence?: number | null;
  sourceLanguage?: string | null;
  intent?: string | null;
}

export interface TranslationAnswer {
  text?: string | null;
  sourceLanguage?: string | null;
}

/** A link-preview reply: its texts, and its pictures as bytes until they are stored. */
export interface LinkMetadata {
  url?: string | null;
  title?: string | null;
  description?: string | null;
  siteName?: string | null;
  imageUrl?: string | null;
  image?: ImageBytes | null;
  favicon?: ImageBytes | null;
  [field: string]: unknown;
}

/** Each provider is optional; a missing one is simply not asked. */
export interface EnrichmentProviders {
  ocrImage?: (bytes: Uint8Array, mime: string) => Promise<unknown>;
  classifyText?: (text: string) => Promise<ClassificationAnswer | null | undefined>;
  translateText?: (
    text: string,
    targetLanguage: string,
  ) => Promise<TranslationAnswer | null | undefined>;
  fetchLinkPreview?: (url: string) => Promise<LinkMetadata | null | undefined>;
}

export interface EnrichClipOptions {
  targetLanguage?: string;
  now?: string;
  linkPreviews?: boolean;
  blockedPreviewDomains?: readonly string[];
  throwProviderErrors?: boolean;
  classificationConfidenceThreshold?: number;
  image?: ImageBytes;
  storeLinkImage?: (picture: ImageBytes) => Promise<BlobRef>;
}

const DATA_URL = /^data:(image\/[a-z0-9.+-]+);base64,([a-z0-9+/=\s]*)$/i;

function decodeBase64(text: string): Uint8Array | null {
  try {
    const binary = atob(text.replace(/\s+/g, ""));
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

function pictureOf(clip: Clip, text: string, given: ImageBytes | undefined): ImageBytes | null {
  if (clip.type !== "image") return null;
  if (given) return given;
  const match = DATA_URL.exec(text.trim());
  if (!match) return null;
  const bytes = decodeBase64(match[2]!);
  return bytes ? { bytes, mime: match[1]!.toLowerCase() } : null;
}

const SCRIPTS: readonly [string, RegExp][] = [
  ["Arabic", /\p{Script=Arabic}/u],
  ["Devanagari", /\p{Script=Devanagari}/u],
  ["Han", /\p{Script=Han}/u],
  ["Cyrillic", /\p{Script=Cyrillic}/u],
  ["Latin", /\p{Script=Latin}/u],
];

/** The first of Arabic, Devanagari, Han, Cyrillic and Latin whose letters occur in the text. */
export function ocrScriptOf(text: string): string | undefined {
  return SCRIPTS.find(([, letters]) => letters.test(text))?.[0];
}

function recognisedText(answer: unknown): string {
  if (typeof answer === "string") return answer.trim();
  if (
    answer &&
    typeof answer === "object" &&
    typeof (answer as { text?: unknown }).text === "string"
  )
    return (answer as { text: string }).text.trim();
  return "";
}

function nonEmpty(value: unknown): value is string {
  return typeof value === "string" && value.trim() !== "";
}

/** Whether a clip may be sent to a provider outside the device. */
function mayLeaveDevice(clip: Clip): boolean {
  return !clip.sensitive && !clip.ephemeral && clip.meta.localOnly !== true;
}

function linkAddressOf(clip: Clip, text: string): string | null {
  const url = nonEmpty(clip.meta.url) ? clip.meta.url : text.trim();
  return /^https?:\/\//i.test(url) ? url : null;
}

async function storedLink(
  metadata: LinkMetadata,
  store: EnrichClipOptions["storeLinkImage"],
): Promise<LinkPreview> {
  const { image, favicon, ...rest } = metadata;
  const link: LinkPreview = {};
  for (const [key, value] of Object.entries(rest)) {
    if (value !== null && value !== undefined) link[key] = value;
  }
  for (const [key, picture] of [
    ["image", image],
    ["favicon", favicon],
  ] as const) {
    if (!picture || !store) continue;
    try {
      link[key] = await store(picture);
    } catch {
      // A picture that cannot be stored is left out; the texts still count.
    }
  }
  return link;
}

function isEmptyMetadata(metadata: LinkMetadata | null | undefined): boolean {
  return !metadata || typeof metadata !== "object" || Object.keys(metadata).length === 0;
}

/**
 * The enrichment record of a clip, or nothing when the providers learned nothing searchable.
 * A sensitive clip is never sent to a provider.
 */
export async function enrichClip(
  clip: Clip,
  text: string,
  providers: EnrichmentProviders,
  options: EnrichClipOptions = {},
): Promise<ClipAiEnrichment | null> {
  if (clip.sensitive) return null;
  const strict = options.throwProviderErrors === true;
  const guarded = async <T>(call: () => Promise<T>): Promise<T | null> => {
    try {
      return await call();
    } catch (error) {
      if (strict) throw error;
      return null;
    }
  };

  const picture = pictureOf(clip, text, options.image);
  let ocrText = "";
  if (picture && providers.ocrImage) {
    const ocr = providers.ocrImage;
    ocrText = recognisedText(await guarded(() => ocr(picture.bytes, picture.mime)));
  }

  let address =
    options.linkPreviews === true && clip.type === "link" && mayLeaveDevice(clip)
      ? linkAddressOf(clip, text)
      : null;
  if (address && isPreviewBlocked(address, options.blockedPreviewDomains ?? [])) address = null;
  let link: LinkPreview | undefined;
  if (address && providers.fetchLinkPreview) {
    const fetch = providers.fetchLinkPreview;
    const metadata = await guarded(() => fetch(address));
    if (!isEmptyMetadata(metadata)) link = await storedLink(metadata!, options.storeLinkImage);
  }

  const parts =
    clip.type === "image"
      ? [ocrText]
      : clip.type === "link"
        ? [link?.title, link?.description]
        : [clip.title, clip.preview, text];
  const classificationText = parts
    .filter(nonEmpty)
    .map((part) => part.trim())
    .join("\n")
    .trim();
  if (classificationText === "" && !link) return null;

  let classification: ClassificationAnswer | null = null;
  let translation: TranslationAnswer | null = null;
  if (classificationText !== "") {
    const targetLanguage = options.targetLanguage ?? "en";
    const { classifyText, translateText } = providers;
    // Both are optional answers: their failures leave their fields empty whatever `strict` says.
    [classification, translation] = await Promise.all([
      classifyText ? classifyText(classificationText).catch(() => null) : null,
      translateText ? translateText(classificationText, targetLanguage).catch(() => null) : null,
    ]).then(([c, t]) => [c ?? null, t ?? null] as const);
  }
  const threshold = options.classificationConfidenceThreshold ?? DEFAULT_CLASSIFICATION_THRESHOLD;
  if (
    classification &&
    typeof classification.confidence === "number" &&
    classification.confidence < threshold
  ) {
    classification = null;
  }

  const translatedText = nonEmpty(translation?.text) ? translation.text.trim() : "";
  const record: ClipAiEnrichment = {
    clipId: clip.id,
    labels: (classification?.labels ?? []).filter((label) => label !== ""),
    model: ENRICHMENT_MODEL,
    updatedAt: options.now ?? new Date().toISOString(),
  };
  if (ocrText !== "") {
    record.ocrText = ocrText;
    const script = ocrScriptOf(ocrText);
    if (script) record.ocrScript = script;
  }
  if (translatedText !== "") {
    record.translatedText = translatedText;
    record.targetLanguage = options.targetLanguage ?? "en";
  }
  const sourceLanguage = translation?.sourceLanguage || classification?.sourceLanguage;
  if (sourceLanguage) record.sourceLanguage = sourceLanguage;
  if (classification) {
    if (typeof classification.confidence === "number")
      record.classificationConfidence = classification.confidence;
    if (classification.suggestedType) record.suggestedType = classification.suggestedType;
    if (typeof classification.suggestedTypeConfidence === "number")
      record.suggestedTypeConfidence = classification.suggestedTypeConfidence;
    if (classification.intent) record.intent = classification.intent;
  }
  if (link) record.link = link;
  return aiTextOf(record) === "" ? null : record;
}

/** Whether the launch sweep should enrich a clip of this type with this record (a marker counts). */
export function needsEnrichment(
  type: string,
  record: Pick<ClipAiEnrichment, "link" | "updatedAt"> | null | undefined,
  now: Date | number,
  force = false,
): boolean {
  if (type === "link") {
    if (record?.link) return false;
    if (!record || force) return true;
    const at = Date.parse(record.updatedAt);
    const nowMs = typeof now === "number" ? now : now.getTime();
    return !(nowMs - at < LINK_RETRY_MS);
  }
  return !record;
}
