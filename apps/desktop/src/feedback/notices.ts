// The rules behind what the main window says: repeats of a native error, when a sync failure
// earns a system notification, the copied-instead heads-up message, the questions asked before a
// link may copy, paste or change capture, and the status bar's sync indicator.
import { readCopiedInstead } from "@tarno/core/paste";
import type { ClipCard } from "@tarno/core/card";
import type { HudMessage } from "../capture/announce";
import { syncDisplay, syncDisplayState, type SyncDisplayState } from "../foundations/syncDisplay";

export const NATIVE_ERROR_REPEAT_MS = 4000;
export const NATIVE_ERROR_DEFAULT = "A native operation failed.";

export interface NativeErrorMemory {
  readonly message: string;
  readonly at: number;
}

/**
 * The memory after a native error is announced, or null when this one repeats the last shown
 * text within 4,000 ms and must stay quiet.
 */
export function nextNativeError(
  memory: NativeErrorMemory | null,
  detail: unknown,
  now: number,
): NativeErrorMemory | null {
  const message = typeof detail === "string" && detail !== "" ? detail : NATIVE_ERROR_DEFAULT;
  if (memory && memory.message === message && now - memory.at < NATIVE_ERROR_REPEAT_MS) return null;
  return { message, at: now };
}

export type SyncStatus =
  "synced" | "syncing" | "no-peers" | "paused" | "offline" | "error" | "device-unpaired";

export const SYNC_NOTICE_TITLE = "Tarno sync needs attention";

/**
 * One system notification per entry into a failing state: the new memory and, when the user
 * must be told, the notification's body.
 */
export function nextSyncNotice(
  memory: string | null,
  status: string,
): { memory: string | null; body: string | null } {
  if (status !== "error" && status !== "device-unpaired") return { memory: null, body: null };
  if (status === memory) return { memory, body: null };
  return {
    memory: status,
    body:
      status === "device-unpaired"
        ? "This device was unpaired. Open settings to pair it again."
        : "Tarno could not sync your latest changes.",
  };
}

/** The heads-up message for a paste the core could only copy; null for any other failure. */
export function copiedInsteadHud(failureText: string): HudMessage | null {
  const copied = readCopiedInstead(failureText);
  if (!copied) return null;
  return {
    kind: "info",
    ...copied,
    icon: "check",
    timeoutMs: 4000,
  };
}

export type LinkConfirmation =
  | { readonly kind: "paste"; readonly clip: ClipCard }
  | { readonly kind: "copy"; readonly clip: ClipCard }
  | { readonly kind: "capture"; readonly paused: boolean };

export interface LinkQuestion {
  readonly title: string;
  readonly body: string;
  readonly confirmLabel: string;
  readonly failure: string;
}

const named = (clip: ClipCard) => (clip.title !== "" ? clip.title : clip.preview);

export function linkQuestion(confirmation: LinkConfirmation): LinkQuestion {
  switch (confirmation.kind) {
    case "paste":
      return {
        title: "Paste your latest clip?",
        body: `A link asked Tarno to paste “${named(confirmation.clip)}” into the app you were using. Paste it only if you followed that link yourself.`,
        confirmLabel: "Paste",
        failure: "Paste failed",
      };
    case "copy":
      return {
        title: "Copy this clip?",
        body: `A link asked Tarno to put “${named(confirmation.clip)}” on your clipboard, replacing what is there now. Copy it only if you followed that link yourself.`,
        confirmLabel: "Copy",
        failure: "Copy failed",
      };
    case "capture":
      return confirmation.paused
        ? {
            title: "Pause clipboard capture?",
            body: "A link asked Tarno to stop saving what you copy. Nothing will be added to your library until you resume. Pause only if you followed that link yourself.",
            confirmLabel: "Pause capture",
            failure: "Capture change failed",
          }
        : {
            title: "Resume clipboard capture?",
            body: "A link asked Tarno to start saving what you copy again. Resume only if you followed that link yourself.",
            confirmLabel: "Resume capture",
            failure: "Capture change failed",
          };
  }
}

export type DisplayedSync = SyncDisplayState;

/** What the status bar shows for the engine's status and the number of paired devices. */
export function displayedSync(
  status: string | null | undefined,
  pairedDevices: number,
): DisplayedSync {
  if (pairedDevices <= 1) return "local";
  return syncDisplayState(status) ?? "local";
}

export function syncIndicator(shown: DisplayedSync): {
  label: string;
  color: string;
  pulse: boolean;
} {
  const { long, color } = syncDisplay(shown);
  return { label: long, color, pulse: shown === "syncing" };
}

export function legacyDevicesLabel(count: number): string {
  return count === 1 ? "1 device needs updating" : `${count} devices need updating`;
}
