// The support log: a diagnostics snapshot of counts, states and switches (never clip content)
// with the recent log lines of this page, the core and the other windows, as one text file.
import { isDesktopHost } from "../../bridge";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { formatSupportLine, pageLogEntries } from "../../errors/log";
import { saveFile } from "../../shell/download";
import { APP_VERSION } from "../../foundations/version";

export interface SupportDevice {
  platform: string;
  paired: boolean;
  online: boolean;
  isCurrent: boolean;
  lastConvergedAt?: string | null;
}

export interface SyncDiagnostics {
  unsyncedClips: number | null;
  syncVector: Record<string, unknown> | null;
  onlinePeers: number | null;
  historyExchange: unknown;
}

export interface SupportCapture {
  paused: boolean;
  pausedForMinutes: number | null;
  clipboardAccess: string;
  monitorStalled: boolean;
  lastCaptureAt: string | null;
  ignoredReason: string | null;
}

/** What the report is made of, gathered by the caller. */
export interface SupportInputs {
  createdAt: Date;
  packaged: boolean;
  platform: string;
  navigator: { language: string; userAgent: string } | null;
  library: { clips: number; collections: number; trash: number; stack: number };
  storageBytes: number;
  settings: Record<string, unknown>;
  capture: SupportCapture;
  sync: {
    status: string | null;
    lastSyncedAt: number | null;
    devices: readonly SupportDevice[];
    diagnostics: SyncDiagnostics | null;
  };
  platformCapabilities: unknown;
  logs: { renderer: string[]; native: string[]; crossWindow: string[] };
}

function flag(settings: Record<string, unknown>, key: string): unknown {
  return settings[key] ?? null;
}

/** The report, keys in the order of its text. */
export function buildSupportReport(input: SupportInputs) {
  const { settings, capture, sync } = input;
  const platforms: Record<string, number> = {};
  for (const device of sync.devices)
    platforms[device.platform] = (platforms[device.platform] ?? 0) + 1;
  let lastConvergence: string | null = null;
  for (const device of sync.devices) {
    const at = device.lastConvergedAt;
    if (typeof at === "string" && (lastConvergence === null || at > lastConvergence)) {
      lastConvergence = at;
    }
  }
  const onlineOthers = sync.devices.filter((d) => d.paired && d.online && !d.isCurrent).length;
  const renderer = new Set(input.logs.renderer);
  return {
    schemaVersion: 4,
    createdAt: input.createdAt.toISOString(),
    app: { name: "Tarno", version: APP_VERSION, packaged: input.packaged },
    environment: {
      platform: input.platform,
      language: input.navigator?.language ?? null,
      userAgent: input.navigator?.userAgent ?? null,
    },
    library: {
      ...input.library,
      storageBytes: input.storageBytes,
      retentionDays: flag(settings, "retentionDays"),
    },
    capture: {
      paused: capture.paused,
      pausedForMinutes: capture.pausedForMinutes,
      clipboardAccess: capture.clipboardAccess,
      monitorStalled: capture.monitorStalled,
      hasCapturedThisRun: capture.lastCaptureAt !== null,
      hasIgnoredReason: capture.ignoredReason !== null,
      images: flag(settings, "captureImages"),
      files: flag(settings, "captureFiles"),
      richLinkPreviews: flag(settings, "richLinkPreviews"),
      ignoredRuleCount: Array.isArray(settings.ignoreRules) ? settings.ignoreRules.length : 0,
    },
    sync: {
      status: sync.status,
      lastSyncedAt: sync.lastSyncedAt === null ? null : new Date(sync.lastSyncedAt).toISOString(),
      localOnly: flag(settings, "localOnlyMode"),
      p2p: flag(settings, "p2pSyncEnabled"),
      relay: flag(settings, "relaySyncEnabled"),
      googleDriveBackup: flag(settings, "googleDriveBackupEnabled"),
      iCloudBackup: flag(settings, "iCloudBackupEnabled"),
      pairedDeviceCount: sync.devices.length,
      devicePlatforms: platforms,
      unsyncedClips: sync.diagnostics?.unsyncedClips ?? null,
      syncVector: sync.diagnostics?.syncVector ?? {},
      onlinePeers: sync.diagnostics?.onlinePeers ?? onlineOthers,
      historyExchange: sync.diagnostics?.historyExchange ?? null,
      lastConvergenceAt: lastConvergence,
    },
    ai: {
      enrichment: flag(settings, "aiEnrichmentEnabled"),
      embeddings: flag(settings, "aiEmbeddingsEnabled"),
      ocr: flag(settings, "aiOcrEnabled"),
      classification: flag(settings, "aiClassificationEnabled"),
      translation: flag(settings, "aiTranslationEnabled"),
      transforms: flag(settings, "aiTransformsEnabled"),
    },
    platformCapabilities: input.platformCapabilities,
    logs: {
      renderer: input.logs.renderer,
      native: input.logs.native,
      // A line this page also holds is written once, under its own logs.
      crossWindow: input.logs.crossWindow.filter((line) => !renderer.has(line)),
    },
  };
}

export type SupportReport = ReturnType<typeof buildSupportReport>;

/** One "path: value" line per leaf; an empty array is "path: none", an empty object nothing. */
export function flattenReport(value: unknown, path = ""): string[] {
  if (Array.isArray(value)) {
    if (value.length === 0) return [`${path}: none`];
    return value.flatMap((item, index) => flattenReport(item, `${path}[${index}]`));
  }
  if (typeof value === "object" && value !== null) {
    return Object.entries(value).flatMap(([key, item]) =>
      flattenReport(item, path === "" ? key : `${path}.${key}`),
    );
  }
  return [`${path}: ${String(value).replace(/[\r\n]+/g, "\\n")}`];
}

export function formatSupportLog(report: SupportReport): string {
  const { logs, ...diagnostics } = report;
  const lines = [
    "Tarno support log",
    "format: tarno-diagnostics-v4",
    "",
    "[diagnostics]",
    ...flattenReport(diagnostics),
    "",
    "[renderer logs]",
    ...logs.renderer,
    "",
    "[native logs]",
    ...logs.native,
    "",
    "[other window logs]",
    ...logs.crossWindow,
  ];
  return `${lines.join("\n")}\n`;
}

export function supportLogFileName(createdAt: Date): string {
  return `tarno-support-logs-${createdAt.toISOString().replace(/[:.]/g, "-")}.log`;
}

/** The page's own log lines, each as the support line the logger would forward. */
export function rendererLogLines(): string[] {
  return pageLogEntries().map(formatSupportLine);
}

async function logLines(command: "diagnostic_log_lines" | "support_log_lines"): Promise<string[]> {
  if (!isDesktopHost()) return [];
  try {
    const lines = await invokeNative<unknown>(command, {}, [], { announce: false });
    return Array.isArray(lines) ? lines.filter((l): l is string => typeof l === "string") : [];
  } catch {
    return [];
  }
}

/** The core's diagnostic ring and the lines the other windows sent; empty outside the app. */
export async function coreLogLines(): Promise<{ native: string[]; crossWindow: string[] }> {
  const [native, crossWindow] = await Promise.all([
    logLines("diagnostic_log_lines"),
    logLines("support_log_lines"),
  ]);
  return { native, crossWindow };
}

export const LOG_NOT_REVEALED = "The log was saved, but its folder could not be opened.";

/** Saves the log into the Downloads folder and shows it there; a browser download elsewhere. */
export async function exportSupportLog(name: string, text: string): Promise<void> {
  if (!isDesktopHost()) {
    saveFile(name, text, "text/plain;charset=utf-8");
    return;
  }
  const path = await invokeNative<string>(
    "save_diagnostic_log",
    { filename: name, contents: text },
    NO_PREVIEW,
    { announce: false },
  );
  const revealed = await invokeNative<boolean>("reveal_file", { path }, false, {
    announce: false,
  });
  if (revealed !== true) throw new Error(LOG_NOT_REVEALED);
}
