// A captured colour in its one normal form, read by the transforms' strict colour parser.
import { parseColor } from "../transforms/color";

const hex2 = (n: number): string => Math.round(n).toString(16).padStart(2, "0");

/** The colour as "#rrggbb" or "#rrggbbaa" (alpha only below 1), or null when the text is no colour. */
export function parseColorStrict(text: string): string | null {
  const c = parseColor(text, { strict: true });
  if (!c) return null;
  const base = `#${hex2(c.r)}${hex2(c.g)}${hex2(c.b)}`;
  return c.a < 1 ? base + hex2(c.a * 255) : base;
}
