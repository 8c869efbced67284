// Motion values a page applies to its document: token easings, and spring easings where the
// engine can draw them (computed once per page).
import { motionTokens } from "@tarno/design-tokens";
import { springEasing, supportsLinearEasing } from "../foundations/springEasing";

interface Motion {
  easing: string;
  duration: number;
}

let springs: { press: Motion; overlay: Motion } | null = null;

function computeSprings(): { press: Motion; overlay: Motion } {
  springs ??= supportsLinearEasing()
    ? {
        press: springEasing(motionTokens.spring.press),
        overlay: springEasing(motionTokens.spring.overlay),
      }
    : {
        press: { easing: motionTokens.pressSpringEase, duration: motionTokens.duration.base },
        overlay: { easing: motionTokens.ease, duration: motionTokens.duration.slow },
      };
  return springs;
}

export function pressSpring(): Motion {
  return computeSprings().press;
}

/** The CSS variables through which style sheets reach the motion values. */
export function motionVariables(): Record<string, string> {
  const { press, overlay } = computeSprings();
  return {
    "--ease": motionTokens.ease,
    "--dur-fast": motionTokens.fast,
    "--dur-base": motionTokens.base,
    "--dur-slow": motionTokens.slow,
    "--press-scale": String(motionTokens.pressScale),
    "--press-spring-ease": press.easing,
    "--dur-spring-press": `${press.duration}ms`,
    "--spring-overlay": overlay.easing,
    "--dur-spring-overlay": `${overlay.duration}ms`,
  };
}
