// Turns a damped spring into a CSS `linear()` easing and its duration.
import type { SpringSpec } from "@tarno/design-tokens";

export interface SpringEasing {
  easing: string;
  duration: number;
}

const STEP = 1 / 240;
const MAX_STEPS = 2 * 240;
const SAMPLES = 40;

export function springEasing(spring: SpringSpec): SpringEasing {
  const positions: number[] = [];
  let position = 0;
  let velocity = 0;
  for (let i = 0; i < MAX_STEPS; i++) {
    const acceleration =
      (-spring.stiffness * (position - 1) - spring.damping * velocity) / spring.mass;
    velocity += acceleration * STEP;
    position += velocity * STEP;
    if (spring.overshootClamping && position > 1) position = 1;
    positions.push(position);
    if (Math.abs(position - 1) < 0.005 && Math.abs(velocity) < 0.005) break;
  }
  const n = positions.length;
  const points = ["0"];
  for (let i = 1; i < SAMPLES; i++) {
    const at = (i / SAMPLES) * (n - 1);
    const low = Math.floor(at);
    const a = positions[low] ?? 1;
    const b = positions[low + 1] ?? 1;
    const value = a + (b - a) * (at - low);
    points.push(String(Math.round(value * 10000) / 10000));
  }
  points.push("1");
  return { easing: `linear(${points.join(", ")})`, duration: Math.round(n * STEP * 1000) };
}

/** Whether the engine understands `linear()` timing functions. */
export function supportsLinearEasing(): boolean {
  try {
    return typeof CSS !== "undefined" && CSS.supports("transition-timing-function", "linear(0, 1)");
  } catch {
    return false;
  }
}
