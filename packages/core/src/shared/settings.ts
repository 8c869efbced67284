// The settings keys that the clip rules read, with their defaults; the settings record owns the rest.

import type { IgnoreRule } from "../capture/rules";

export interface SettingsRecord {
  readonly ignoreRules: readonly IgnoreRule[];
  readonly captureImages: boolean;
  readonly captureFiles: boolean;
  /** Sorted host names never fetched for link previews. */
  readonly blockedPreviewDomains: readonly string[];
  readonly concealSecretsByDefault: boolean;
  /** What a copy of a live clip's content does: bump it, keep both, or drop it within the window. */
  readonly duplicateBehavior: DuplicateBehavior;
  readonly duplicateWindowSeconds: number;
  /** Search: keyword hits only, never by meaning. */
  readonly keywordOnlySearch: boolean;
  /** Whether the full-text rows carry each clip's whole text. */
  readonly fullTextSearchEnabled: boolean;
  /** Meaning matches less similar than this are dropped. */
  readonly semanticMinScore: number;
  readonly aiEnrichmentEnabled: boolean;
  readonly aiEmbeddingsEnabled: boolean;
}

export type DuplicateBehavior = "bump" | "preserve" | "ignore-window";

export const SETTINGS_DEFAULTS: SettingsRecord = {
  ignoreRules: [],
  captureImages: true,
  captureFiles: false,
  blockedPreviewDomains: [],
  concealSecretsByDefault: true,
  duplicateBehavior: "bump",
  duplicateWindowSeconds: 30,
  keywordOnlySearch: false,
  fullTextSearchEnabled: false,
  semanticMinScore: 0.35,
  aiEnrichmentEnabled: true,
  aiEmbeddingsEnabled: true,
};

/** Search by meaning is on while both AI enrichment and embeddings are. */
export function semanticSearchOn(
  settings: Pick<SettingsRecord, "aiEnrichmentEnabled" | "aiEmbeddingsEnabled">,
): boolean {
  return settings.aiEnrichmentEnabled !== false && settings.aiEmbeddingsEnabled !== false;
}
