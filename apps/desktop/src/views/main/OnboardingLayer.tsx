// The onboarding layer over the main window. Only the first-run walk-through moves the stored
// state on and ends it; a step opened from another screen leaves it as it was.
import { Suspense, useEffect, useRef, type ComponentType } from "react";
import { LoadingStatus } from "../../shell/loading";
import { WindowShell } from "../../shell/TitleBar";
import type { OnboardingStep } from "./navigation";
import { ONBOARDING_BACKDROP } from "./onboarding";
import type { MainSlots, OnboardingSlotProps } from "./slots";

export interface OnboardingLayerProps {
  Onboarding: ComponentType<OnboardingSlotProps>;
  step: OnboardingStep;
  /** The first-run walk-through, with its progress shown. */
  progress: boolean;
  store: Pick<MainSlots, "storeOnboardingStep" | "dismissOnboarding">;
  onClose(): void;
  /** Once the walk-through is drawn and its first step has the focus. */
  onShown?(): void;
}

function Shown({ onShown }: { onShown(): void }) {
  const told = useRef(false);
  useEffect(() => {
    if (told.current) return;
    told.current = true;
    onShown();
  });
  return null;
}

export function OnboardingLayer({
  Onboarding,
  step,
  progress,
  store,
  onClose,
  onShown,
}: OnboardingLayerProps) {
  return (
    <WindowShell
      title={step === "pairing" && !progress ? "Pair a device" : "Welcome"}
      backdrop={ONBOARDING_BACKDROP}
    >
      <Suspense fallback={<LoadingStatus label="Opening setup…" />}>
        <Onboarding
          initialStep={step}
          showProgress={progress}
          onStepChange={(next) => {
            if (progress) store.storeOnboardingStep(next);
          }}
          onDone={() => {
            if (progress) store.dismissOnboarding();
            onClose();
          }}
        />
        {onShown && <Shown onShown={onShown} />}
      </Suspense>
    </WindowShell>
  );
}
