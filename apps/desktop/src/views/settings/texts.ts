// What the settings tabs say and decide, apart from drawing: the capture card, retention
// questions, storage lines, the setup status and the switches that write two keys at once.
import type { CaptureState } from "../../platform/adapter";
import { helloUnavailableMessage } from "../../foundations/verification";

export type Tone = "neutral" | "success" | "warning" | "danger";

const thousands = new Intl.NumberFormat("en-US");
export const count = (n: number) => thousands.format(n);

/** How long ago a capture was: "just now", "5 min ago", "3 hr ago", "2 days ago". */
export function captureAge(at: string, now: number): string {
  const then = Date.parse(at);
  if (!Number.isFinite(then)) return "recently";
  const minutes = Math.floor(Math.max(0, now - then) / 60_000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} hr ago`;
  const days = Math.floor(hours / 24);
  return `${days} day${days === 1 ? "" : "s"} ago`;
}

export type CaptureAction = "resume" | "restart" | 15 | 60 | 240 | "until-resumed";

export interface CaptureCard {
  tone: Tone;
  title: string;
  detail: string;
  actions: readonly { action: CaptureAction; label: string }[];
}

export const PAUSES: readonly { action: CaptureAction; label: string }[] = [
  { action: 15, label: "15 min" },
  { action: 60, label: "1 hour" },
  { action: 240, label: "4 hours" },
  { action: "until-resumed", label: "Until I resume" },
];

/** The Status card of Capture for a capture state read from the core. */
export function captureCard(state: CaptureState, now: number): CaptureCard {
  const ignored = state.ignoredReason ? ` Last ignored: ${state.ignoredReason}.` : "";
  if (state.paused) {
    const minutes = state.pausedForMinutes;
    return {
      tone: "warning",
      title: "Capture paused",
      detail:
        (minutes === null || minutes === undefined
          ? "Paused until you resume. No new clips are saved."
          : `Resuming in ${minutes}m. No new clips are saved until then.`) + ignored,
      actions: [{ action: "resume", label: "Resume now" }],
    };
  }
  if (state.monitorStalled || state.clipboardAccess === "revoked") {
    return {
      tone: "danger",
      title: "Capture needs attention",
      detail:
        (state.clipboardAccess === "revoked"
          ? "Clipboard permission is unavailable. Re-grant it in system settings, then restart the monitor."
          : "Clipboard monitor heartbeat stopped. Restart it to resume capture.") + ignored,
      actions: [{ action: "restart", label: "Restart monitor" }],
    };
  }
  const source = state.currentSourceApp ? ` from ${state.currentSourceApp}` : "";
  return {
    tone: "success",
    title: "Capture ready",
    detail:
      (state.lastCaptureAt
        ? `Last saved ${captureAge(state.lastCaptureAt, now)}${source}.`
        : "Nothing copied since Tarno started.") + ignored,
    actions: PAUSES,
  };
}

export const RETENTION_CHOICES: readonly { days: number; label: string }[] = [
  { days: 7, label: "7 days" },
  { days: 30, label: "30 days" },
  { days: 90, label: "90 days" },
  { days: 365, label: "1 year" },
  { days: 0, label: "Forever" },
];

export function retentionLabel(days: number): string {
  return RETENTION_CHOICES.find((choice) => choice.days === days)?.label ?? `${days} days`;
}

/** Whether a new retention keeps clips as long or longer, so nothing needs asking. */
export function keepsAsLong(current: number, next: number): boolean {
  return next === 0 || (current !== 0 && next >= current);
}

/** The question before a shorter retention; `older` is −1 when it could not be counted. */
export function retentionQuestion(older: number, days: number): string {
  const label = retentionLabel(days);
  return older > 0
    ? `Delete ${older === 1 ? "1 clip" : `${count(older)} clips`} older than ${label}?`
    : `Keep only ${label} of history?`;
}

export const RETENTION_BODY =
  "Older clips are deleted from this computer for good, without going to Trash, and choosing a longer time later does not bring them back. Pinned clips are kept, and your other devices keep their own history.";

export interface CleanupCounts {
  blobs: number;
  enrichment: number;
  search: number;
  embeddings: number;
}

export function cleanupMessage(report: CleanupCounts): string {
  const removed = report.blobs + report.enrichment + report.search + report.embeddings;
  if (removed === 0) return "Nothing needed cleaning up.";
  return `Removed ${count(removed)} leftover ${removed === 1 ? "file and record" : "files and records"} from clips that are gone. Your clips are untouched.`;
}

const TYPE_LABELS: Record<string, string> = {
  text: "Text",
  link: "Links",
  code: "Code",
  color: "Colors",
  email: "Emails",
  phone: "Phone numbers",
  address: "Addresses",
  image: "Images",
  file: "Files",
  password: "Passwords",
  tracking: "Tracking numbers",
};

export interface UsageLike {
  totalBytes: number;
  byType: Record<string, { clips: number; bytes: number }>;
}

export const megabytes = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MB`;

/** "3.2 MB across Text 1,204 · Links 80", most clips first. */
export function usageText(usage: UsageLike): string {
  const types = Object.entries(usage.byType)
    .filter(([, entry]) => entry.clips > 0)
    .sort((a, b) => b[1].clips - a[1].clips)
    .map(([type, entry]) => `${TYPE_LABELS[type] ?? type} ${count(entry.clips)}`);
  return `${megabytes(usage.totalBytes)} across ${types.length ? types.join(" · ") : "no clips"}`;
}

export function unreadableText(n: number): string {
  return `${count(n)} ${n === 1 ? "clip was" : "clips were"} skipped and kept on this device. Restore from a known-good backup or contact support before resetting this device.`;
}

/** "Low power mode": off writes 0 and false, on writes 20 and true. */
export function lowPowerWrites(on: boolean): readonly [string, number | boolean][] {
  return on
    ? [
        ["aiMinimumBatteryPercent", 20],
        ["aiPauseOnThermalPressure", true],
      ]
    : [
        ["aiMinimumBatteryPercent", 0],
        ["aiPauseOnThermalPressure", false],
      ];
}

export const BATTERY_FLOORS = [10, 20, 30, 50] as const;

/** "Link previews" is on only while both of its keys are. */
export function linkPreviewsOn(settings: Record<string, unknown>): boolean {
  return settings.richLinkPreviews !== false && settings.aiLinkMetadataEnabled !== false;
}

export const PASSWORD_SWITCH = "Ask for your password before revealing secrets";
const PASSWORD_DETAIL = "Concealed clips open only after your system password confirms it is you";

/** The password switch's detail: why secrets stay hidden when the system cannot ask. */
export function passwordSwitchDetail(on: boolean, reason: string | null): string {
  if (!on || !reason || reason === "busy") return PASSWORD_DETAIL;
  return helloUnavailableMessage(reason, "settings", "linux");
}

export type SetupId = "capture" | "paste" | "hotkey" | "startup" | "pairing" | "ai";

export interface SetupItem {
  id: SetupId;
  label: string;
  complete: boolean;
  optional: boolean;
}

export interface SetupFacts {
  capture: CaptureState | null;
  syntheticPaste: string | null;
  accessibilityDenied: boolean;
  summon: string;
  autostart: boolean;
  devices: number;
  settings: Record<string, unknown>;
}

export function setupItems(facts: SetupFacts): SetupItem[] {
  const capture = facts.capture;
  return [
    {
      id: "capture",
      label: "Clipboard capture",
      complete:
        !!capture &&
        !capture.paused &&
        !capture.monitorStalled &&
        capture.clipboardAccess === "granted",
      optional: false,
    },
    {
      id: "paste",
      label: "Automatic paste",
      complete: facts.syntheticPaste !== "unavailable" && !facts.accessibilityDenied,
      optional: false,
    },
    { id: "hotkey", label: "Summon shortcut", complete: facts.summon !== "", optional: false },
    { id: "startup", label: "Launch at login", complete: facts.autostart, optional: false },
    { id: "pairing", label: "Device pairing", complete: facts.devices > 1, optional: true },
    {
      id: "ai",
      label: "On-device AI",
      complete:
        facts.settings.aiEnrichmentEnabled === true || facts.settings.aiTransformsEnabled === true,
      optional: true,
    },
  ];
}

export function setupLine(item: SetupItem): string {
  if (item.complete) return "Ready";
  return item.optional ? "Optional · not set up" : "Needs attention";
}
