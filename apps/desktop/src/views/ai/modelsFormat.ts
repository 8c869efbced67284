// The models view's sizes, times and the language-model preset that best fits this computer.
import type { LlmHardwareProfile } from "../../llm/transformModel";

/** Decimal units, as model sizes are published: the support catalogue reads 36 MB. */
export function formatModelSize(bytes: number): string {
  if (!(bytes > 0)) return "Not installed";
  if (bytes < 1_000_000) return `${Math.round(bytes / 1_000)} KB`;
  if (bytes < 1_000_000_000) return `${Math.round(bytes / 1_000_000)} MB`;
  return `${(bytes / 1_000_000_000).toFixed(2)} GB`;
}

export function formatReceived(bytes: number): string {
  return bytes > 0 ? formatModelSize(bytes) : "0 B";
}

export function formatLastUse(ms: number | null | undefined, now: Date = new Date()): string {
  if (!ms) return "never";
  const at = new Date(ms);
  return at.toDateString() === now.toDateString()
    ? at.toLocaleTimeString(undefined, { timeStyle: "short" })
    : at.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}

export type LlmPresetId = "lite" | "balanced" | "quality";

export function bestFitPreset(profile: LlmHardwareProfile | null | undefined): LlmPresetId {
  const memory = profile?.memoryBytes ?? 0;
  const largestGpu = Math.max(0, ...(profile?.gpus ?? []).map((g) => g.memoryBytes));
  if ((profile?.accelerationAvailable && largestGpu >= 3_000_000_000) || memory >= 16_000_000_000) {
    return "quality";
  }
  return memory >= 6_000_000_000 ? "balanced" : "lite";
}
