// The first-run walk-through's stored state and its step rules: which steps exist and in what
// order, what an older or damaged stored state reads as, and where Back leads.

export const ONBOARDING_STEPS = ["welcome", "how", "permissions", "models", "pairing"] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];

export interface OnboardingState {
  readonly version: 2;
  readonly dismissed: boolean;
  readonly step: OnboardingStep;
}

export const ONBOARDING_DEFAULT: OnboardingState = {
  version: 2,
  dismissed: false,
  step: "welcome",
};

export function isOnboardingStep(value: unknown): value is OnboardingStep {
  return (ONBOARDING_STEPS as readonly unknown[]).includes(value);
}

export function isOnboardingState(value: unknown): value is OnboardingState {
  if (typeof value !== "object" || value === null) return false;
  const state = value as Partial<Record<keyof OnboardingState, unknown>>;
  return (
    state.version === 2 && typeof state.dismissed === "boolean" && isOnboardingStep(state.step)
  );
}

/**
 * A stored state read leniently: the current form with a stray step or flag, or the first
 * version's {completed, step}. `dismissed` holds only when stored as true (`completed` in the
 * first version); an unknown step reads as "welcome". Null for anything that is not an object.
 */
export function onboardingStateFrom(stored: unknown): OnboardingState | null {
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return null;
  const { version, dismissed, completed, step } = stored as Record<string, unknown>;
  return {
    version: 2,
    dismissed: (version === 2 ? dismissed : completed) === true,
    step: isOnboardingStep(step) ? step : "welcome",
  };
}

export function nextOnboardingStep(step: OnboardingStep): OnboardingStep | null {
  return ONBOARDING_STEPS[ONBOARDING_STEPS.indexOf(step) + 1] ?? null;
}

export function previousOnboardingStep(step: OnboardingStep): OnboardingStep | null {
  return ONBOARDING_STEPS[ONBOARDING_STEPS.indexOf(step) - 1] ?? null;
}

/** Where the walk-through stands: the step shown and the steps visited on the way to it. */
export interface OnboardingPath {
  readonly step: OnboardingStep;
  readonly history: readonly OnboardingStep[];
}

export function onboardingForward(path: OnboardingPath, next: OnboardingStep): OnboardingPath {
  return { step: next, history: [...path.history, path.step] };
}

/**
 * Where Back leads: the last visited step, else (with progress shown) the step before this one
 * in the order, so a walk-through resumed after a restart still goes back; null when it cannot.
 */
export function onboardingBack(path: OnboardingPath, showProgress: boolean): OnboardingPath | null {
  const last = path.history[path.history.length - 1];
  if (last !== undefined) return { step: last, history: path.history.slice(0, -1) };
  const previous = showProgress ? previousOnboardingStep(path.step) : null;
  return previous ? { step: previous, history: [] } : null;
}
