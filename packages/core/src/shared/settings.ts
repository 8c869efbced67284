// The settings record: every key with its type and default, in the order of the defaults, and the
// keys that exist only once something sets them. The clip store holds the record; every window
// reads it from there.

import type { IgnoreRule } from "../capture/rules";

export type DuplicateBehavior = "bump" | "preserve" | "ignore-window";
export type ThemeChoice = "system" | "light" | "dark";
export type HudPosition = "top" | "bottom";
export type LibraryDensity = "comfortable" | "compact";

export interface MacIntegration {
  readonly spotlight: boolean;
  readonly touchId: boolean;
  readonly handoff: boolean;
}

export interface WindowsIntegration {
  /** Ask the system to verify the user before a concealed clip is revealed. */
  readonly requireHello: boolean;
}

export interface SettingsRecord {
  /** The last chosen theme; the window theme itself is kept in local storage. */
  readonly theme: ThemeChoice;
  readonly hudEnabled: boolean;
  /** Marks the upgrade that turned the heads-up display off by default. */
  readonly hudOffByDefault: boolean;
  readonly hudPosition: HudPosition;
  readonly pasteStripOpensFocused: boolean;
  readonly captureEnabled: boolean;
  /** What a copy of a live clip's content does: bump it, keep both, or drop it within the window. */
  readonly duplicateBehavior: DuplicateBehavior;
  readonly duplicateWindowSeconds: number;
  readonly keyboardAutoSaveEnabled: boolean;
  readonly keyboardBackgroundCaptureEnabled: boolean;
  readonly ignoreRules: readonly IgnoreRule[];
  readonly syncEnabled: boolean;
  readonly p2pSyncEnabled: boolean;
  readonly relaySyncEnabled: boolean;
  readonly iCloudBackupEnabled: boolean;
  readonly googleDriveBackupEnabled: boolean;
  readonly backupPictures: boolean;
  readonly aiEnrichmentEnabled: boolean;
  readonly aiEmbeddingsEnabled: boolean;
  readonly aiOcrEnabled: boolean;
  readonly aiClassificationEnabled: boolean;
  readonly aiTranslationEnabled: boolean;
  readonly aiLinkMetadataEnabled: boolean;
  readonly aiTransformsEnabled: boolean;
  readonly smartPasteEnabled: boolean;
  readonly aiOnlyOnWifi: boolean;
  readonly aiOnlyWhileCharging: boolean;
  readonly aiOnlyWhileIdle: boolean;
  /** Background AI work pauses below this battery charge; 0 turns low-power mode off. */
  readonly aiMinimumBatteryPercent: number;
  readonly aiPauseOnThermalPressure: boolean;
  readonly telemetryEnabled: boolean;
  readonly hotkey: string;
  readonly pastePlainHotkey: string;
  readonly createClipHotkey: string;
  readonly startStackHotkey: string;
  /** In-app shortcut overrides by id; "" clears one, an absent id keeps the default. */
  readonly appShortcuts: Readonly<Record<string, string>>;
  readonly captureImages: boolean;
  readonly captureFiles: boolean;
  readonly richLinkPreviews: boolean;
  /** Sorted host names never fetched for link previews. */
  readonly blockedPreviewDomains: readonly string[];
  readonly concealSecretsByDefault: boolean;
  readonly lockScreenPreviewEnabled: boolean;
  /** Whether the full-text rows carry each clip's whole text. */
  readonly fullTextSearchEnabled: boolean;
  /** Search: keyword hits only, never by meaning. */
  readonly keywordOnlySearch: boolean;
  /** Meaning matches less similar than this are dropped. */
  readonly semanticMinScore: number;
  readonly hiddenSmartCollections: readonly string[];
  readonly localOnlyMode: boolean;
  /** Clips are kept this many days; 0 keeps them for ever. */
  readonly retentionDays: number;
  readonly savedSearches: readonly unknown[];
  readonly savedPrompts: readonly unknown[];
  readonly pinnedOrder: readonly string[];
  readonly libraryDensity: LibraryDensity;
  /** The other desktop platform's options: kept and merged, never offered here. */
  readonly macIntegration: MacIntegration;
  readonly windowsIntegration: WindowsIntegration;
  readonly mcpEnabled: boolean;
  readonly mcpAllowWrite: boolean;
  readonly mcpAllowContent: boolean;
}

/** Keys with no default: absent until something sets them. */
export interface SettingsOnceSet {
  /** Absent counts as on: only an explicit false stops fetching full pictures from peers. */
  readonly downloadFullImages?: boolean;
  readonly transferAutoAccept?: readonly string[];
  readonly transferSaveDir?: string;
  /** The older name of the Drive backup switch, moved over when the record is reloaded. */
  readonly googleDriveSyncEnabled?: boolean;
  readonly lostBodiesRefetched?: boolean;
  readonly provenBodiesResent?: boolean;
  readonly lostContentRestored?: boolean;
  readonly codeTypesRechecked?: boolean;
  readonly lowPowerDefaultsRestored?: boolean;
}

export type FullSettingsRecord = SettingsRecord & SettingsOnceSet;

export const SETTINGS_DEFAULTS: SettingsRecord = {
  theme: "system",
  hudEnabled: false,
  hudOffByDefault: true,
  hudPosition: "top",
  pasteStripOpensFocused: true,
  captureEnabled: true,
  duplicateBehavior: "bump",
  duplicateWindowSeconds: 30,
  keyboardAutoSaveEnabled: true,
  keyboardBackgroundCaptureEnabled: true,
  ignoreRules: [],
  syncEnabled: true,
  p2pSyncEnabled: true,
  relaySyncEnabled: true,
  iCloudBackupEnabled: false,
  googleDriveBackupEnabled: false,
  backupPictures: true,
  aiEnrichmentEnabled: true,
  aiEmbeddingsEnabled: true,
  aiOcrEnabled: true,
  aiClassificationEnabled: true,
  aiTranslationEnabled: true,
  aiLinkMetadataEnabled: true,
  aiTransformsEnabled: false,
  smartPasteEnabled: true,
  aiOnlyOnWifi: false,
  aiOnlyWhileCharging: false,
  aiOnlyWhileIdle: false,
  aiMinimumBatteryPercent: 20,
  aiPauseOnThermalPressure: true,
  telemetryEnabled: false,
  hotkey: "CmdOrCtrl+Alt+V",
  pastePlainHotkey: "CmdOrCtrl+Shift+V",
  createClipHotkey: "CmdOrCtrl+Alt+N",
  startStackHotkey: "CmdOrCtrl+Alt+S",
  appShortcuts: {},
  captureImages: true,
  captureFiles: false,
  richLinkPreviews: true,
  blockedPreviewDomains: [],
  concealSecretsByDefault: true,
  lockScreenPreviewEnabled: false,
  fullTextSearchEnabled: false,
  keywordOnlySearch: false,
  semanticMinScore: 0.35,
  hiddenSmartCollections: [],
  localOnlyMode: false,
  retentionDays: 90,
  savedSearches: [],
  savedPrompts: [],
  pinnedOrder: [],
  libraryDensity: "comfortable",
  macIntegration: { spotlight: false, touchId: true, handoff: true },
  windowsIntegration: { requireHello: true },
  mcpEnabled: false,
  mcpAllowWrite: true,
  mcpAllowContent: true,
};

export const SETTINGS_ONCE_SET_KEYS: readonly (keyof SettingsOnceSet)[] = [
  "downloadFullImages",
  "transferAutoAccept",
  "transferSaveDir",
  "googleDriveSyncEnabled",
  "lostBodiesRefetched",
  "provenBodiesResent",
  "lostContentRestored",
  "codeTypesRechecked",
  "lowPowerDefaultsRestored",
];

const KNOWN_KEYS: ReadonlySet<string> = new Set([
  ...Object.keys(SETTINGS_DEFAULTS),
  ...SETTINGS_ONCE_SET_KEYS,
]);

/** Whether a name is one of the record's keys, with a default or set only once. */
export function isSettingsKey(name: string): name is keyof FullSettingsRecord {
  return KNOWN_KEYS.has(name);
}

/** A fresh copy of the defaults; nested objects and lists are copies too. */
export function settingsDefaults(): SettingsRecord {
  return structuredClone(SETTINGS_DEFAULTS);
}

/** Search by meaning is on while both AI enrichment and embeddings are. */
export function semanticSearchOn(
  settings: Pick<SettingsRecord, "aiEnrichmentEnabled" | "aiEmbeddingsEnabled">,
): boolean {
  return settings.aiEnrichmentEnabled !== false && settings.aiEmbeddingsEnabled !== false;
}

/** Fetching full pictures from peers: on unless explicitly turned off. */
export function downloadFullImagesOn(settings: SettingsOnceSet): boolean {
  return settings.downloadFullImages !== false;
}
