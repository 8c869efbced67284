// The onboarding gate: which step, if any, the main window opens on. The stored state is
// {version 2, dismissed, step} under "tarno.onboarding.v2"; none stored reads as the welcome step.
import type { OnboardingStep } from "./navigation";

export const ONBOARDING_KEY = "tarno.onboarding.v2";

export interface OnboardingState {
  readonly version: 2;
  readonly dismissed: boolean;
  readonly step: OnboardingStep;
}

const STEPS: readonly OnboardingStep[] = ["welcome", "how", "permissions", "models", "pairing"];
const FRESH: OnboardingState = { version: 2, dismissed: false, step: "welcome" };

export function readOnboarding(storage: Pick<Storage, "getItem"> = localStorage): OnboardingState {
  try {
    const raw: unknown = JSON.parse(storage.getItem(ONBOARDING_KEY) ?? "null");
    if (!raw || typeof raw !== "object") return FRESH;
    const { dismissed, step } = raw as { dismissed?: unknown; step?: unknown };
    return {
      version: 2,
      dismissed: dismissed === true,
      step: STEPS.includes(step as OnboardingStep) ? (step as OnboardingStep) : "welcome",
    };
  } catch {
    return FRESH;
  }
}

export function storeOnboardingStep(step: OnboardingStep, storage: Storage = localStorage): void {
  storage.setItem(ONBOARDING_KEY, JSON.stringify({ ...readOnboarding(storage), step }));
}

export function dismissOnboarding(storage: Storage = localStorage): void {
  storage.setItem(ONBOARDING_KEY, JSON.stringify({ ...readOnboarding(storage), dismissed: true }));
}

/**
 * The step the window starts on: "welcome" when the address asks for onboarding, else the stored
 * step unless dismissed. Without an onboarding view in this build there is no step, and nothing
 * is stored, so the first start with one still runs it.
 */
export function initialOnboardingStep(
  search: string,
  viewAvailable: boolean,
  storage: Pick<Storage, "getItem"> = localStorage,
): OnboardingStep | null {
  if (!viewAvailable) return null;
  if (new URLSearchParams(search).get("onboarding") === "1") return "welcome";
  const state = readOnboarding(storage);
  return state.dismissed ? null : state.step;
}

export const ONBOARDING_BACKDROP =
  "linear-gradient(180deg, color-mix(in srgb, var(--brand) 10%, var(--surface-2)) 0%, var(--surface-2) 45%)";
