// The custom properties every page defines on its root element, with the values the dark theme
// changes. tokens.css writes the same values as CSS; the tests hold the two together.

/** One token: its light value and, when the dark theme changes it, its dark value. */
export interface ThemeToken {
  readonly name: `--${string}`;
  readonly light: string;
  readonly dark?: string;
}

export const themeTokens = [
  { name: "--brand", light: "#2563eb" },
  { name: "--brand-pressed", light: "#1d4ed8" },
  { name: "--stack-accent", light: "#7c3aed", dark: "#a78bfa" },
  { name: "--cyan", light: "#38bdf8" },
  { name: "--hud-black", light: "#000" },
  { name: "--app-bg", light: "#eef2f9", dark: "#000" },
  { name: "--surface", light: "#fff", dark: "#000" },
  { name: "--surface-2", light: "#f7f9fd", dark: "#121212" },
  { name: "--subtle-bg", light: "#f7f9fd", dark: "#0a0a0a" },
  { name: "--border", light: "#e2e9f4", dark: "#1e1e1e" },
  { name: "--border-strong", light: "#dde5f1", dark: "#2c2c2c" },
  { name: "--text-strong", light: "#0f1a26", dark: "#f4f4f5" },
  { name: "--text-mid", light: "#4f5d70", dark: "#c0c0c6" },
  { name: "--text-muted", light: "#5f6d7e", dark: "#b4b4bb" },
  { name: "--text-faint", light: "#636b7e", dark: "#9e9ea6" },
  { name: "--toggle-off", light: "#6f7c8f", dark: "#74747c" },
  { name: "--danger", light: "#dc2626" },
  { name: "--danger-bg", light: "#fee2e2", dark: "#dc262629" },
  { name: "--warn", light: "#b45309" },
  { name: "--warn-bg", light: "#fef3c7", dark: "#b4530929" },
  { name: "--ok", light: "#1f8a5b" },
  { name: "--synced", light: "#16a34a" },
  { name: "--radius-hero", light: "24px" },
  { name: "--radius-card", light: "14px" },
  { name: "--radius-chip", light: "12px" },
  { name: "--radius-chip-sm", light: "9px" },
  { name: "--radius-pill", light: "99px" },
  {
    name: "--shadow-card",
    light: "0 10px 30px #0f1e371a, 0 0 0 1px #0000000d",
    dark: "0 10px 30px #00000073, 0 0 0 1px #ffffff12",
  },
  {
    name: "--shadow-card-hover",
    light: "0 18px 50px #0f1e3724, 0 0 0 1px #0000000d",
    dark: "0 18px 50px #00000080, 0 0 0 1px #ffffff14",
  },
  {
    name: "--shadow-window",
    light: "0 24px 70px #0f1e3747, 0 0 0 1px #0000000f",
    dark: "0 24px 70px #0009, 0 0 0 1px #ffffff12",
  },
  { name: "--shadow-primary", light: "0 10px 30px #2563eb59" },
  { name: "--shadow-strip", light: "0 24px 70px #0f1e3759" },
  {
    name: "--window-edge",
    light: "color-mix(in srgb, var(--text-mid) 38%, var(--border-strong))",
    dark: "color-mix(in srgb, var(--text-mid) 48%, var(--border-strong))",
  },
  { name: "--window-edge-highlight", light: "#ffffffb8", dark: "#ffffff17" },
  { name: "--ease", light: "cubic-bezier(.22, 1, .36, 1)" },
  { name: "--dur-fast", light: ".15s" },
  { name: "--dur-base", light: ".18s" },
  { name: "--dur-slow", light: ".22s" },
  { name: "--dur-spring-press", light: ".18s" },
  { name: "--spring-overlay", light: "var(--ease)" },
  { name: "--dur-spring-overlay", light: ".22s" },
  {
    name: "--font-ui",
    light:
      '"Inter Variable", "Inter", ui-sans-serif, system-ui, -apple-system, BlinkMacSystemFont, "Segoe UI", "Ubuntu", "Cantarell", "Noto Sans", sans-serif',
  },
  {
    name: "--font-mono",
    light:
      '"JetBrains Mono", ui-monospace, SFMono-Regular, Consolas, Menlo, "Ubuntu Mono", monospace',
  },
  { name: "--focus-ring", light: "0 0 0 3px #2563eb59", dark: "0 0 0 3px #38bdf866" },
  { name: "--glass-filter", light: "blur(16px) saturate(180%)" },
  {
    name: "--glass-fill",
    light: "color-mix(in srgb, var(--surface) 62%, transparent)",
    dark: "color-mix(in srgb, var(--surface) 52%, transparent)",
  },
  { name: "--glass-hairline", light: "#ffffff80", dark: "#ffffff24" },
  { name: "--glass-sheen", light: "#ffffff6b", dark: "#ffffff1f" },
  { name: "--glass-shadow", light: "0 2px 8px #0f1a2629", dark: "0 2px 10px #00000073" },
] as const satisfies readonly ThemeToken[];

export type ThemeTokenName = (typeof themeTokens)[number]["name"];

/** The value of every token in a theme. */
export function tokenValues(theme: "light" | "dark"): Record<ThemeTokenName, string> {
  const out = {} as Record<ThemeTokenName, string>;
  for (const token of themeTokens as readonly ThemeToken[]) {
    out[token.name as ThemeTokenName] =
      theme === "dark" ? (token.dark ?? token.light) : token.light;
  }
  return out;
}

/**
 * The motion tokens the theme provider replaces at run time; the sheet uses `--press-scale` and
 * `--press-spring-ease` without defining them.
 */
export const runtimeMotionTokens = [
  "--ease",
  "--dur-fast",
  "--dur-base",
  "--dur-slow",
  "--dur-spring-press",
  "--spring-overlay",
  "--dur-spring-overlay",
] as const satisfies readonly ThemeTokenName[];

/** The interface face: one variable WOFF2 file per Unicode subset, weights 100 to 900. */
export const interfaceFont = {
  family: "Inter Variable",
  weight: "100 900",
  display: "swap",
  format: "woff2-variations",
  subsets: ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "vietnamese", "latin-ext", "latin"],
} as const;

/** The named animations of the sheet ("tarno-" and the name). */
export const animationNames = [
  "tarno-fade-scale",
  "tarno-clip-arrive",
  "tarno-commit-burst",
  "tarno-slide-left",
  "tarno-slide-out-right",
  "tarno-pulse",
  "tarno-float",
  "tarno-bulk-bar-in",
  "tarno-hud-drop",
  "tarno-hud-notch-in",
  "tarno-spin",
  "tarno-transfer-spin",
  "tarno-transfer-pending",
  "tarno-panel-in",
  "tarno-panel-out",
  "tarno-backdrop-in",
  "tarno-backdrop-out",
  "tarno-setting-found",
] as const;
