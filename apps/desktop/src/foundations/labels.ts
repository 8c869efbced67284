// Small display rules shared by views: clip counts, window background and window edge.
import type { CSSProperties } from "react";
import type { Platform, Surface } from "./platform";

function formatCount(value: number): string {
  try {
    return new Intl.NumberFormat(document.documentElement.lang || undefined).format(value);
  } catch {
    return new Intl.NumberFormat().format(value);
  }
}

export function clipCountLabel(shown?: number | null, total?: number | null, more = false): string {
  const known = (n: number | null | undefined): n is number => typeof n === "number";
  const value = known(shown) ? shown : total;
  if (!known(value)) return "Counting…";
  const plus = more ? "+" : "";
  if (known(shown) && known(total) && (shown !== total || more)) {
    return `${formatCount(shown)}${plus} of ${formatCount(total)} clips`;
  }
  // With "more" but only one number known there is no total to name.
  if (more) return `${formatCount(value)}+ clips`;
  return `${formatCount(value)} ${value === 1 ? "clip" : "clips"}`;
}

export function surfaceBackground(surface: Surface, platform: Platform): string {
  return surface === "main" && platform !== "linux" ? "var(--app-bg)" : "transparent";
}

/** On Linux the window draws its own edge: the compositor gives it none. */
export function windowEdgeStyle(platform: Platform): CSSProperties {
  if (platform !== "linux") return {};
  return {
    border: "1px solid var(--window-edge)",
    borderRadius: 12,
    boxShadow: "inset 0 1px 0 var(--window-edge-highlight)",
  };
}
