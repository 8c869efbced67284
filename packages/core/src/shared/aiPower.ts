// The user's power policy for background AI work, over what the page and the core can observe,
// and the kinds an AI job's failure is sorted into.
import { messageOf } from "./errorMessage";

export type NetworkKind = "wifi" | "ethernet" | "cellular" | "none" | "unknown";
export type PowerCondition = "wifi" | "charging" | "battery" | "idle" | "thermal";

/** What is known of the machine's state; `undefined` is not observed. */
export interface PowerObservation {
  batteryPercent?: number;
  charging?: boolean;
  network: NetworkKind;
  idle?: boolean;
  /** A thermal-state word; "serious" and "critical" count as pressure. */
  thermal: string;
}

export interface PowerDecision {
  allowed: boolean;
  blockedBy: PowerCondition[];
  unobserved: PowerCondition[];
}

export interface PowerSettings {
  aiOnlyOnWifi?: boolean;
  aiOnlyWhileCharging?: boolean;
  aiMinimumBatteryPercent?: number;
  aiOnlyWhileIdle?: boolean;
  aiPauseOnThermalPressure?: boolean;
}

export const DEFAULT_MINIMUM_BATTERY_PERCENT = 20;

/** Checks each condition the settings ask for; unobserved conditions never block. */
export function evaluatePowerPolicy(
  settings: PowerSettings,
  observation: PowerObservation,
): PowerDecision {
  const blockedBy: PowerCondition[] = [];
  const unobserved: PowerCondition[] = [];
  if (settings.aiOnlyOnWifi === true) {
    if (observation.network === "unknown") unobserved.push("wifi");
    else if (observation.network !== "wifi" && observation.network !== "ethernet")
      blockedBy.push("wifi");
  }
  if (settings.aiOnlyWhileCharging === true) {
    if (observation.charging === undefined) unobserved.push("charging");
    else if (!observation.charging) blockedBy.push("charging");
  }
  const minimum = settings.aiMinimumBatteryPercent ?? DEFAULT_MINIMUM_BATTERY_PERCENT;
  if (minimum > 0) {
    if (observation.batteryPercent === undefined) unobserved.push("battery");
    else if (observation.charging !== true && observation.batteryPercent < minimum)
      blockedBy.push("battery");
  }
  if (settings.aiOnlyWhileIdle === true) {
    if (observation.idle === undefined) unobserved.push("idle");
    else if (!observation.idle) blockedBy.push("idle");
  }
  if (settings.aiPauseOnThermalPressure !== false) {
    if (observation.thermal === "unknown") unobserved.push("thermal");
    else if (observation.thermal === "serious" || observation.thermal === "critical")
      blockedBy.push("thermal");
  }
  return { allowed: blockedBy.length === 0, blockedBy, unobserved };
}

export type AiFailureKind =
  | "model-missing"
  | "network"
  | "unsupported"
  | "invalid-content"
  | "resource-pressure"
  | "provider-error";

/** The kind of an enrichment failure, by the first list of words its message holds. */
export function classifyAiFailure(error: unknown): AiFailureKind {
  const text = messageOf(error).toLowerCase();
  const has = (...words: string[]) => words.some((word) => text.includes(word));
  const model = text.indexOf("model");
  if (
    has("missing", "not installed") ||
    (model !== -1 && text.indexOf("unavailable", model + "model".length) !== -1)
  ) {
    return "model-missing";
  }
  if (has("network", "fetch", "offline", "dns", "connection")) return "network";
  if (has("unsupported", "does not ship", "not wired")) return "unsupported";
  if (has("decode", "invalid", "empty", "format")) return "invalid-content";
  if (has("memory", "thermal", "battery", "resource")) return "resource-pressure";
  return "provider-error";
}
