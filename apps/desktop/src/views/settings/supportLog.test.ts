// The support report and its text, word for word, and the log's file name.
import { describe, expect, it } from "vitest";
import {
  buildSupportReport,
  flattenReport,
  formatSupportLog,
  supportLogFileName,
  type SupportInputs,
} from "./supportLog";
import { APP_VERSION } from "../../foundations/version";

const createdAt = new Date("2026-12-18T00:12:36.123Z");

function inputs(overrides: Partial<SupportInputs> = {}): SupportInputs {
  return {
    createdAt,
    packaged: true,
    platform: "linux",
    navigator: { language: "en-GB", userAgent: "UA" },
    library: { clips: 12, collections: 2, trash: 1, stack: 0 },
    storageBytes: 2048,
    settings: {
      retentionDays: 30,
      captureImages: true,
      captureFiles: false,
      richLinkPreviews: true,
      ignoreRules: [{}, {}],
      localOnlyMode: false,
      p2pSyncEnabled: true,
      relaySyncEnabled: false,
      googleDriveBackupEnabled: false,
      iCloudBackupEnabled: false,
      aiEnrichmentEnabled: true,
      aiEmbeddingsEnabled: true,
      aiOcrEnabled: false,
      aiClassificationEnabled: true,
      aiTranslationEnabled: true,
      aiTransformsEnabled: false,
    },
    capture: {
      paused: false,
      pausedForMinutes: null,
      clipboardAccess: "granted",
      monitorStalled: false,
      lastCaptureAt: "2026-12-18T00:10:00.000Z",
      ignoredReason: null,
    },
    sync: {
      status: null,
      lastSyncedAt: null,
      devices: [
        { platform: "linux", paired: true, online: true, isCurrent: true },
        {
          platform: "windows",
          paired: true,
          online: true,
          isCurrent: false,
          lastConvergedAt: "2026-12-17T10:00:00.000Z",
        },
      ],
      diagnostics: null,
    },
    platformCapabilities: null,
    logs: {
      renderer: ["[tarno:ts 1] page.shared fields={}", "[tarno:ts 2] page.own fields={}"],
      native: [],
      crossWindow: ["[tarno:ts 1] page.shared fields={}", "[tarno:ts 3] strip.said fields={}"],
    },
    ...overrides,
  };
}

describe("the support log", () => {
  it("writes a fixed report word for word", () => {
    const report = buildSupportReport(inputs());
    expect(formatSupportLog(report)).toBe(
      [
        "Tarno support log",
        "format: tarno-diagnostics-v4",
        "",
        "[diagnostics]",
        "schemaVersion: 4",
        "createdAt: 2026-12-18T00:12:36.123Z",
        "app.name: Tarno",
        `app.version: ${APP_VERSION}`,
        "app.packaged: true",
        "environment.platform: linux",
        "environment.language: en-GB",
        "environment.userAgent: UA",
        "library.clips: 12",
        "library.collections: 2",
        "library.trash: 1",
        "library.stack: 0",
        "library.storageBytes: 2048",
        "library.retentionDays: 30",
        "capture.paused: false",
        "capture.pausedForMinutes: null",
        "capture.clipboardAccess: granted",
        "capture.monitorStalled: false",
        "capture.hasCapturedThisRun: true",
        "capture.hasIgnoredReason: false",
        "capture.images: true",
        "capture.files: false",
        "capture.richLinkPreviews: true",
        "capture.ignoredRuleCount: 2",
        "sync.status: null",
        "sync.lastSyncedAt: null",
        "sync.localOnly: false",
        "sync.p2p: true",
        "sync.relay: false",
        "sync.googleDriveBackup: false",
        "sync.iCloudBackup: false",
        "sync.pairedDeviceCount: 2",
        "sync.devicePlatforms.linux: 1",
        "sync.devicePlatforms.windows: 1",
        "sync.unsyncedClips: null",
        "sync.onlinePeers: 1",
        "sync.historyExchange: null",
        "sync.lastConvergenceAt: 2026-12-17T10:00:00.000Z",
        "ai.enrichment: true",
        "ai.embeddings: true",
        "ai.ocr: false",
        "ai.classification: true",
        "ai.translation: true",
        "ai.transforms: false",
        "platformCapabilities: null",
        "",
        "[renderer logs]",
        "[tarno:ts 1] page.shared fields={}",
        "[tarno:ts 2] page.own fields={}",
        "",
        "[native logs]",
        "",
        "[other window logs]",
        "[tarno:ts 3] strip.said fields={}",
        "",
      ].join("\n"),
    );
  });

  it("flattens arrays, empty values and line breaks", () => {
    expect(flattenReport({ a: [], b: {}, c: ["x", "y"], d: "one\r\ntwo\nthree" })).toEqual([
      "a: none",
      "c[0]: x",
      "c[1]: y",
      "d: one\\ntwo\\nthree",
    ]);
  });

  it("names the file after the export time", () => {
    const name = supportLogFileName(createdAt);
    expect(name).toBe("tarno-support-logs-2026-12-18T00-12-36-123Z.log");
    expect(name).toHaveLength(47);
  });
});
