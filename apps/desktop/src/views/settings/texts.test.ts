import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { PREVIEW_CAPTURE_STATE } from "../../platform/preview";
import { APP_VERSION } from "./SupportTab";
import {
  captureAge,
  captureCard,
  cleanupMessage,
  keepsAsLong,
  linkPreviewsOn,
  lowPowerWrites,
  passwordSwitchDetail,
  retentionQuestion,
  setupItems,
  setupLine,
  unreadableText,
  usageText,
} from "./texts";

const NOW = Date.UTC(2026, 11, 17, 12, 0, 0);
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("settings texts", () => {
  it.each([
    [ago(30_000), "just now"],
    [ago(5 * 60_000), "5 min ago"],
    [ago(3 * 3_600_000), "3 hr ago"],
    [ago(26 * 3_600_000), "1 day ago"],
    [ago(3 * 86_400_000), "3 days ago"],
    ["not a time", "recently"],
  ])("a capture at %s was %s", (at, text) => {
    expect(captureAge(at, NOW)).toBe(text);
  });

  it("the capture card follows the state, with the ignored reason after any detail", () => {
    const ready = captureCard(
      {
        ...PREVIEW_CAPTURE_STATE,
        lastCaptureAt: ago(120_000),
        currentSourceApp: "Firefox",
        ignoredReason: "ignore rule",
      },
      NOW,
    );
    expect(ready.title).toBe("Capture ready");
    expect(ready.detail).toBe("Last saved 2 min ago from Firefox. Last ignored: ignore rule.");
    expect(ready.actions.map((a) => a.label)).toEqual([
      "15 min",
      "1 hour",
      "4 hours",
      "Until I resume",
    ]);
    expect(ready.actions.map((a) => a.action)).toEqual([15, 60, 240, "until-resumed"]);
    const paused = captureCard(
      { ...PREVIEW_CAPTURE_STATE, paused: true, pausedForMinutes: 12 },
      NOW,
    );
    expect([paused.tone, paused.detail]).toEqual([
      "warning",
      "Resuming in 12m. No new clips are saved until then.",
    ]);
    expect(captureCard({ ...PREVIEW_CAPTURE_STATE, paused: true }, NOW).detail).toBe(
      "Paused until you resume. No new clips are saved.",
    );
    const revoked = captureCard({ ...PREVIEW_CAPTURE_STATE, clipboardAccess: "revoked" }, NOW);
    expect([revoked.tone, revoked.title, revoked.actions[0]?.label]).toEqual([
      "danger",
      "Capture needs attention",
      "Restart monitor",
    ]);
    expect(captureCard({ ...PREVIEW_CAPTURE_STATE, monitorStalled: true }, NOW).detail).toBe(
      "Clipboard monitor heartbeat stopped. Restart it to resume capture.",
    );
  });

  it.each([
    [90, 30, false],
    [90, 365, true],
    [90, 0, true],
    [0, 30, false],
    [30, 30, true],
  ])("retention %i → %i keeps as long: %s", (current, next, same) => {
    expect(keepsAsLong(current, next)).toBe(same);
  });

  it.each([
    [1234, 30, "Delete 1,234 clips older than 30 days?"],
    [1, 7, "Delete 1 clip older than 7 days?"],
    [-1, 365, "Keep only 1 year of history?"],
    [5, 14, "Delete 5 clips older than 14 days?"],
  ])("%i older clips at %i days asks %s", (older, days, question) => {
    expect(retentionQuestion(older, days)).toBe(question);
  });

  it("reports clean-up, usage and unreadable rows in words", () => {
    expect(cleanupMessage({ blobs: 0, enrichment: 0, search: 0, embeddings: 0 })).toBe(
      "Nothing needed cleaning up.",
    );
    expect(cleanupMessage({ blobs: 1, enrichment: 0, search: 0, embeddings: 0 })).toBe(
      "Removed 1 leftover file and record from clips that are gone. Your clips are untouched.",
    );
    expect(cleanupMessage({ blobs: 2, enrichment: 1, search: 3, embeddings: 1 })).toContain(
      "Removed 7 leftover files and records",
    );
    expect(
      usageText({
        totalBytes: 3 * 1024 * 1024 + 200_000,
        byType: {
          link: { clips: 80, bytes: 1 },
          text: { clips: 1204, bytes: 1 },
          image: { clips: 0, bytes: 0 },
        },
      }),
    ).toBe("3.2 MB across Text 1,204 · Links 80");
    expect(usageText({ totalBytes: 0, byType: {} })).toBe("0.0 MB across no clips");
    expect(unreadableText(1)).toMatch(/^1 clip was skipped/);
    expect(unreadableText(2)).toMatch(/^2 clips were skipped/);
  });

  it("low power mode and link previews write and read their two keys", () => {
    expect(lowPowerWrites(false)).toEqual([
      ["aiMinimumBatteryPercent", 0],
      ["aiPauseOnThermalPressure", false],
    ]);
    expect(lowPowerWrites(true)).toEqual([
      ["aiMinimumBatteryPercent", 20],
      ["aiPauseOnThermalPressure", true],
    ]);
    expect(linkPreviewsOn({})).toBe(true);
    expect(linkPreviewsOn({ richLinkPreviews: false })).toBe(false);
    expect(linkPreviewsOn({ aiLinkMetadataEnabled: false })).toBe(false);
  });

  it.each([
    [
      true,
      "not-set-up",
      "No authentication agent is running, so secrets stay hidden while this is on.",
    ],
    [true, "busy", "Concealed clips open only after your system password confirms it is you"],
    [
      false,
      "not-set-up",
      "Concealed clips open only after your system password confirms it is you",
    ],
    [true, null, "Concealed clips open only after your system password confirms it is you"],
  ])("the password switch (on %s, reason %s) reads %s", (on, reason, detail) => {
    expect(passwordSwitchDetail(on, reason)).toBe(detail);
  });

  it("the setup status marks what is missing, optional items apart", () => {
    const items = setupItems({
      capture: { ...PREVIEW_CAPTURE_STATE, paused: true },
      syntheticPaste: "unavailable",
      accessibilityDenied: false,
      summon: "CmdOrCtrl+Alt+V",
      autostart: true,
      devices: 1,
      settings: { aiEnrichmentEnabled: false, aiTransformsEnabled: true },
    });
    expect(items.map((item) => `${item.label}: ${setupLine(item)}`)).toEqual([
      "Clipboard capture: Needs attention",
      "Automatic paste: Needs attention",
      "Summon shortcut: Ready",
      "Launch at login: Ready",
      "Device pairing: Optional · not set up",
      "On-device AI: Ready",
    ]);
  });

  it("the footer's version is the desktop package's", () => {
    const data = JSON.parse(
      readFileSync(resolve(import.meta.dirname, "../../../package.json"), "utf8"),
    ) as { version: string };
    expect(APP_VERSION).toBe(data.version);
  });
});
