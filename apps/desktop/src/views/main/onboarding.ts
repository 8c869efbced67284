// The onboarding gate: which step, if any, the main window opens on, and the stored walk-through.
// The state is {version 2, dismissed, step} under "tarno.onboarding.v2"; the first version's
// {completed, step} under "tarno.onboarding.v1" is taken over once, and none stored reads as the
// welcome step.
import {
  ONBOARDING_DEFAULT,
  isOnboardingState,
  onboardingStateFrom,
  type OnboardingState,
} from "@tarno/core";
import { VersionedLocalStore } from "../../foundations/versionedLocalStore";
import type { OnboardingStep } from "./navigation";

export type { OnboardingState };

export const ONBOARDING_KEY = "tarno.onboarding.v2";
export const ONBOARDING_PREVIOUS_KEY = "tarno.onboarding.v1";

type OnboardingStorage = Pick<Storage, "getItem"> & Partial<Pick<Storage, "setItem">>;

function onboardingStore(storage?: OnboardingStorage): VersionedLocalStore<OnboardingState> {
  return new VersionedLocalStore<OnboardingState>({
    key: ONBOARDING_KEY,
    version: 2,
    layout: "inline",
    previousKey: ONBOARDING_PREVIOUS_KEY,
    defaults: () => ONBOARDING_DEFAULT,
    validate: isOnboardingState,
    migrate: onboardingStateFrom,
    ...(storage ? { storage } : {}),
  });
}

/** The stored walk-through; anything unreadable reads as a fresh one. */
export function readOnboarding(storage?: OnboardingStorage): OnboardingState {
  return onboardingStore(storage).read();
}

export function storeOnboardingStep(step: OnboardingStep, storage?: OnboardingStorage): void {
  onboardingStore(storage).write({ version: 2, dismissed: false, step });
}

/** Ends the walk-through for good: the gate never opens it again by itself. */
export function dismissOnboarding(storage?: OnboardingStorage): void {
  onboardingStore(storage).write({ version: 2, dismissed: true, step: "pairing" });
}

/**
 * The step the window starts on: "welcome" when the address asks for onboarding, else the stored
 * step unless dismissed. Without an onboarding view in this build there is no step, and nothing
 * is stored, so the first start with one still runs it.
 */
export function initialOnboardingStep(
  search: string,
  viewAvailable: boolean,
  storage?: OnboardingStorage,
): OnboardingStep | null {
  if (!viewAvailable) return null;
  if (new URLSearchParams(search).get("onboarding") === "1") return "welcome";
  const state = readOnboarding(storage);
  return state.dismissed ? null : state.step;
}

export const ONBOARDING_BACKDROP =
  "linear-gradient(180deg, color-mix(in srgb, var(--brand) 10%, var(--surface-2)) 0%, var(--surface-2) 45%)";
