// One clip's AI enrichment run for search: what the providers the settings allow learn about
// it is saved as its enrichment row, which the storage indexes with the clip. The enrichment
// builder and its providers come from the AI subsystem; without them nothing runs.
import type { Clip } from "@tarno/core/clip";
import type { ClipAiEnrichment } from "@tarno/core/records";
import {
  LINK_NONE_MARKER,
  OCR_EMPTY_MARKER,
  needsEnrichment,
  type EnrichClipOptions,
  type EnrichmentProviders,
} from "@tarno/core/search";

export type { EnrichmentProviders } from "@tarno/core/search";
export type EnrichmentOptions = EnrichClipOptions;

/** The enrichment builder of the AI subsystem: a result, or nothing when it learned nothing. */
export type BuildClipEnrichment = (
  clip: Clip,
  text: string,
  providers: EnrichmentProviders,
  options: EnrichmentOptions,
) => Promise<ClipAiEnrichment | null | undefined>;

export interface EnrichmentSettings {
  aiOcrEnabled?: boolean;
  aiClassificationEnabled?: boolean;
  aiTranslationEnabled?: boolean;
  aiLinkMetadataEnabled?: boolean;
  richLinkPreviews?: boolean;
  blockedPreviewDomains?: readonly string[];
}

export interface EnrichForSearchDeps {
  build: BuildClipEnrichment;
  providers: EnrichmentProviders;
  settings: () => EnrichmentSettings;
  storage: {
    getClip(id: string): Promise<Clip | null>;
    getClipAiEnrichment(id: string): Promise<ClipAiEnrichment | null>;
    saveClipAiEnrichment(record: ClipAiEnrichment): Promise<void>;
  };
  imageBytes: (clip: Clip) => Promise<{ bytes: Uint8Array; mime: string } | null>;
  plaintext: (clip: Clip) => Promise<string>;
  now: () => Date;
  /** The interface language, e.g. "de-AT". */
  language?: () => string | undefined;
  storeLinkImage?: EnrichmentOptions["storeLinkImage"];
  /** Applies a result's suggested type to the clip. */
  applySuggestedType?: (clip: Clip, enrichment: ClipAiEnrichment) => Promise<void>;
}

export async function enrichForSearch(clip: Clip, deps: EnrichForSearchDeps): Promise<void> {
  if (clip.sensitive) return;
  const now = deps.now();
  const existing = await deps.storage.getClipAiEnrichment(clip.id).catch(() => null);
  if (!needsEnrichment(clip.type, existing, now)) return;
  const settings = deps.settings();
  const image = clip.type === "image" ? await deps.imageBytes(clip).catch(() => null) : null;
  const text = clip.type === "image" ? "" : await deps.plaintext(clip).catch(() => "");
  let recognitionAnswered = false;
  const providers: EnrichmentProviders = {};
  if (clip.type === "image" && settings.aiOcrEnabled !== false && deps.providers.ocrImage) {
    const ocr = deps.providers.ocrImage;
    providers.ocrImage = async (bytes, mime) => {
      const answer = await ocr(bytes, mime);
      if (answer !== null && answer !== undefined) recognitionAnswered = true;
      return answer;
    };
  }
  if (settings.aiClassificationEnabled !== false)
    providers.classifyText = deps.providers.classifyText;
  if (settings.aiTranslationEnabled !== false)
    providers.translateText = deps.providers.translateText;
  const linkMetadata = settings.aiLinkMetadataEnabled !== false;
  if (linkMetadata) providers.fetchLinkPreview = deps.providers.fetchLinkPreview;
  const linkPreviews = linkMetadata && settings.richLinkPreviews !== false;
  const language = deps.language?.()?.split("-")[0]?.toLowerCase() || "en";
  const result = await deps.build(clip, text, providers, {
    targetLanguage: language,
    now: now.toISOString(),
    linkPreviews,
    blockedPreviewDomains: settings.blockedPreviewDomains ?? [],
    throwProviderErrors: true,
    storeLinkImage: deps.storeLinkImage,
    ...(image ? { image } : {}),
  });
  // A recognition or link fetch may take long: a clip concealed or deleted meanwhile must not
  // get back the text its conceal removed.
  const current = await deps.storage.getClip(clip.id);
  if (!current || current.sensitive || current.deletedAt !== undefined) return;
  if (result) {
    await deps.storage.saveClipAiEnrichment(result);
    await deps.applySuggestedType?.(current, result);
    return;
  }
  const marker = (model: string): ClipAiEnrichment => ({
    clipId: clip.id,
    labels: [],
    model,
    updatedAt: now.toISOString(),
  });
  if (clip.type === "image" && image && recognitionAnswered) {
    await deps.storage.saveClipAiEnrichment(marker(OCR_EMPTY_MARKER));
  } else if (clip.type === "link" && linkPreviews) {
    await deps.storage.saveClipAiEnrichment(marker(LINK_NONE_MARKER));
  }
}
