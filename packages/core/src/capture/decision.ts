// The capture decision: whether a clipboard content becomes a clip, and how an app rule shapes it.

import { classifyClip, type ClipClassification } from "../classify/classify";
import type { SettingsRecord } from "../shared/settings";
import { isKnownSecretApp } from "./apps";
import { appRuleFor, ruleMatches, type IgnoreRule } from "./rules";
import { utf8Length } from "../shared/utf8";

/** The largest content that is captured: 8 MiB. */
export const CAPTURE_SIZE_LIMIT = 8_388_608;

/** The capture pipeline's input, as the capture queue builds it from a clipboard payload. */
export interface CaptureInput {
  readonly content: string;
  readonly html?: string;
  readonly mime?: string;
  readonly isImage: boolean;
  readonly isFile: boolean;
  readonly blobContent?: Uint8Array;
  readonly bytes?: number;
  readonly dimensions?: string;
  readonly pixelHash?: string;
  readonly perceptualHash?: string;
  /** The executable or identifier, not the display name. */
  readonly sourceApp?: string;
  readonly sourceAppName?: string;
  readonly sourceDevice?: string;
  readonly concealed: boolean;
  readonly transient: boolean;
  /** A picture added by hand: it passes the capture switches. */
  readonly explicit?: boolean;
}

export type CaptureRefusal = "too-large" | "concealed" | "transient" | "known-secret-app" | "rule";

export type CaptureDecision =
  | { readonly ignored: false }
  | { readonly ignored: true; readonly reason: CaptureRefusal; readonly ruleId?: string };

export interface DecisionInput {
  readonly content: string;
  readonly sourceApp?: string;
  readonly domain?: string;
  readonly concealed: boolean;
  readonly transient: boolean;
}

const refuse = (reason: CaptureRefusal, ruleId?: string): CaptureDecision =>
  ruleId === undefined ? { ignored: true, reason } : { ignored: true, reason, ruleId };

/** Privacy markers first, then known password managers, then the user's rules in list order. */
export function decideCapture(input: DecisionInput, rules: readonly IgnoreRule[]): CaptureDecision {
  if (input.concealed) return refuse("concealed");
  if (input.transient) return refuse("transient");
  if (input.sourceApp !== undefined && isKnownSecretApp(input.sourceApp)) {
    return refuse("known-secret-app");
  }
  for (const rule of rules) {
    // App rules with another action keep the clip and only shape it.
    if (rule.kind === "app" && rule.action !== undefined && rule.action !== "ignore") continue;
    if (ruleMatches(rule, input)) return refuse("rule", rule.id);
  }
  return { ignored: false };
}

export interface CaptureVerdict {
  readonly decision: CaptureDecision;
  /** Absent only when the size refused the content before it was classified. */
  readonly classification?: ClipClassification;
  /** The app rule that shapes a kept clip. */
  readonly appRule?: IgnoreRule;
}

export type CaptureSettings = Pick<
  SettingsRecord,
  "ignoreRules" | "captureImages" | "captureFiles"
>;

/** The whole decision in order: size, classification, capture switches, markers and rules. */
export function captureVerdict(input: CaptureInput, settings: CaptureSettings): CaptureVerdict {
  const size = Math.max(input.bytes ?? 0, utf8Length(input.content, CAPTURE_SIZE_LIMIT));
  if (size > CAPTURE_SIZE_LIMIT) return { decision: refuse("too-large") };
  const classification = classifyClip(input);
  if (input.explicit !== true) {
    if (
      (classification.type === "image" && !settings.captureImages) ||
      (classification.type === "file" && !settings.captureFiles)
    ) {
      return { decision: refuse("rule"), classification };
    }
  }
  const decision = decideCapture(
    {
      content: input.content,
      sourceApp: input.sourceApp,
      domain: classification.domain,
      concealed: input.concealed,
      transient: input.transient,
    },
    settings.ignoreRules,
  );
  if (decision.ignored) return { decision, classification };
  const appRule = appRuleFor(input.sourceApp, settings.ignoreRules);
  return appRule === undefined
    ? { decision, classification }
    : { decision, classification, appRule };
}

export interface CaptureRuleEffect {
  readonly sensitive: boolean;
  readonly localOnly: boolean;
  readonly ephemeral: boolean;
  readonly expiresAt?: string;
}

/** What the first matching app rule does to a kept clip captured at `now`. */
export function captureRuleEffect(rule: IgnoreRule | undefined, now: Date): CaptureRuleEffect {
  const action = rule?.action;
  if (action !== "expire") {
    return {
      sensitive: action === "sensitive",
      localOnly: action === "local-only",
      ephemeral: false,
    };
  }
  const given = rule?.expireMinutes;
  const minutes = Math.max(1, typeof given === "number" && Number.isFinite(given) ? given : 60);
  return {
    sensitive: false,
    localOnly: false,
    ephemeral: true,
    expiresAt: new Date(now.getTime() + minutes * 60_000).toISOString(),
  };
}
