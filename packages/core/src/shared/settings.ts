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
};
