// What the AI jobs learned about a clip (`clip_ai_enrichment`), and the feedback they keep: the
// records, and the enrichment's row both ways. Pictures of a link preview are blob references;
// earlier versions left them as data URLs, which the blob maintenance moves into blobs.
import type { BlobRef } from "../clip/types";
import {
  maybeJson,
  maybeNumber,
  optional,
  withoutUndefined,
  type Row,
  type RowParams,
} from "./row";

/** A link preview as enrichment stores it; pictures are blob references. */
export interface LinkPreview {
  url?: string;
  title?: string;
  description?: string;
  siteName?: string;
  image?: BlobRef;
  favicon?: BlobRef;
  /** Pictures as data URLs, left by earlier versions until they move into blobs. */
  imageDataUrl?: string;
  faviconDataUrl?: string;
  [field: string]: unknown;
}

export interface ClipAiEnrichment {
  clipId: string;
  ocrText?: string;
  ocrConfidence?: number;
  ocrScript?: string;
  translatedText?: string;
  sourceLanguage?: string;
  targetLanguage?: string;
  labels: unknown[];
  classificationConfidence?: number;
  suggestedType?: string;
  suggestedTypeConfidence?: number;
  intent?: string;
  link?: LinkPreview;
  model: string;
  updatedAt: string;
}

/** An AI feedback entry (a named record of its own); the AI jobs own every field but these two. */
export interface AiFeedbackEntry {
  clipId: string;
  kind: string;
  [field: string]: unknown;
}

/** The columns in the order `enrichmentParams` binds them. */
export const ENRICHMENT_COLUMNS = [
  "clip_id",
  "ocr_text",
  "translated_text",
  "source_language",
  "target_language",
  "labels",
  "intent",
  "link_preview",
  "model",
  "updated_at",
  "ocr_confidence",
  "ocr_script",
  "classification_confidence",
  "suggested_type",
  "suggested_type_confidence",
] as const;

export function enrichmentFromRow(row: Row): ClipAiEnrichment {
  const labels = row.labels === null || row.labels === undefined ? [] : maybeJson(row.labels);
  return withoutUndefined<ClipAiEnrichment>({
    clipId: String(row.clip_id),
    ocrText: optional(row.ocr_text),
    ocrConfidence: maybeNumber(row.ocr_confidence),
    ocrScript: optional(row.ocr_script),
    translatedText: optional(row.translated_text),
    sourceLanguage: optional(row.source_language),
    targetLanguage: optional(row.target_language),
    labels: Array.isArray(labels) ? labels : [],
    classificationConfidence: maybeNumber(row.classification_confidence),
    suggestedType: optional(row.suggested_type),
    suggestedTypeConfidence: maybeNumber(row.suggested_type_confidence),
    intent: optional(row.intent),
    link: maybeJson(row.link_preview),
    model: String(row.model ?? ""),
    updatedAt: String(row.updated_at ?? ""),
  });
}

export function enrichmentParams(record: ClipAiEnrichment): RowParams {
  const text = (value: unknown) => (typeof value === "string" ? value : null);
  const num = (value: unknown) => (typeof value === "number" ? value : null);
  return [
    record.clipId,
    text(record.ocrText),
    text(record.translatedText),
    text(record.sourceLanguage),
    text(record.targetLanguage),
    JSON.stringify(record.labels ?? []),
    text(record.intent),
    record.link === undefined ? null : JSON.stringify(record.link),
    record.model,
    record.updatedAt,
    num(record.ocrConfidence),
    text(record.ocrScript),
    num(record.classificationConfidence),
    text(record.suggestedType),
    num(record.suggestedTypeConfidence),
  ];
}
