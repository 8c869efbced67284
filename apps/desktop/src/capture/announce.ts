// What the heads-up display says about a capture: one message per progress phase.
import type { CaptureOutcome } from "./commit";

export type CapturePhase = CaptureOutcome | "saving" | "slow" | "failed";

export interface HudMessage {
  kind: "saving" | "saved" | "info" | "error";
  title: string;
  detail?: string;
  icon?: "check" | "blocked" | "warning";
  timeoutMs: number;
  clip?: Record<string, unknown>;
}

/** The message of a phase with `queued` payloads waiting; "saved" carries the clip's summary. */
export function captureMessage(
  phase: CapturePhase,
  queued: number,
  clip?: Record<string, unknown>,
): HudMessage {
  const more = queued > 1;
  switch (phase) {
    case "saving":
      return {
        kind: "saving",
        title: more ? `Saving ${queued} clips…` : "Saving clip…",
        timeoutMs: 0,
      };
    case "slow":
      return {
        kind: "saving",
        title: "Still saving…",
        detail: "A large clip, or the disk is busy",
        timeoutMs: 0,
      };
    case "duplicate":
      return {
        kind: "info",
        title: "Already saved",
        detail: "It’s already in your library",
        icon: "check",
        timeoutMs: 20_000,
      };
    case "ignored":
      return {
        kind: "info",
        title: "Not saved",
        detail: "It didn’t match your capture rules",
        icon: "blocked",
        timeoutMs: 20_000,
      };
    case "failed":
      return {
        kind: "error",
        title: "Couldn’t save that",
        detail: "Copy it again to retry",
        icon: "warning",
        timeoutMs: 20_000,
      };
    case "saved":
      return {
        kind: "saved",
        title: more ? "Clip saved. Saving next…" : "Clip saved",
        timeoutMs: more ? 0 : 20_000,
        ...(clip ? { clip } : {}),
      };
  }
}
