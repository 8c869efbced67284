// Colours, type scale and motion values shared by every page.
export * from "./theme";
export const typeScale = {
  caption: 11,
  body: 13,
  title: 15,
  heading: 20,
} as const;

/** A damped spring as the pages describe motion; `overshootClamping` stops it at its target. */
export interface SpringSpec {
  readonly damping: number;
  readonly stiffness: number;
  readonly mass: number;
  readonly overshootClamping: boolean;
}

export const motionTokens = {
  fast: "150ms",
  base: "180ms",
  slow: "220ms",
  duration: { fast: 150, base: 180, slow: 220 },
  ease: "cubic-bezier(0.22, 1, 0.36, 1)",
  pressScale: 0.97,
  // Used where the engine cannot express a spring as a `linear()` easing.
  pressSpringEase: "cubic-bezier(0.2, 0.85, 0.25, 1.25)",
  spring: {
    press: { damping: 20, stiffness: 420, mass: 0.55, overshootClamping: false },
    overlay: { damping: 22, stiffness: 240, mass: 1, overshootClamping: true },
  },
} as const satisfies {
  duration: Record<"fast" | "base" | "slow", number>;
  spring: Record<"press" | "overlay", SpringSpec>;
  [key: string]: unknown;
};

/** How one kind of clip is labelled and tinted, in the light and the dark theme. */
export interface ClipTypeColor {
  readonly label: string;
  readonly accent: string;
  readonly tint: string;
  readonly darkText: string;
  readonly darkTint: string;
}

export const clipTypeColors = {
  text: {
    label: "Text",
    accent: "#64748b",
    tint: "#eef1f8",
    darkText: "#a1a1aa",
    darkTint: "#161616",
  },
  address: {
    label: "Address",
    accent: "#d97706",
    tint: "#fef3c7",
    darkText: "#f59e0b",
    darkTint: "rgba(217,119,6,0.18)",
  },
  link: {
    label: "Link",
    accent: "#2563eb",
    tint: "#e8f0fe",
    darkText: "#60a5fa",
    darkTint: "rgba(59,130,246,0.16)",
  },
  code: {
    label: "Code",
    accent: "#0f766e",
    tint: "#e0f2f1",
    darkText: "#2dd4bf",
    darkTint: "rgba(45,212,191,0.14)",
  },
  email: {
    label: "Email",
    accent: "#9333ea",
    tint: "#f3e8ff",
    darkText: "#c084fc",
    darkTint: "rgba(124,58,237,0.18)",
  },
  phone: {
    label: "Phone",
    accent: "#ea580c",
    tint: "#fff2e2",
    darkText: "#fb923c",
    darkTint: "rgba(234,88,12,0.14)",
  },
  image: {
    label: "Image",
    accent: "#e11d48",
    tint: "#ffe4e6",
    darkText: "#fb7185",
    darkTint: "rgba(244,63,94,0.16)",
  },
  file: {
    label: "File",
    accent: "#475569",
    tint: "#eef1f8",
    darkText: "#a1a1aa",
    darkTint: "#161616",
  },
  template: {
    label: "Template",
    accent: "#16a34a",
    tint: "#dcfce7",
    darkText: "#4ade80",
    darkTint: "rgba(34,197,94,0.16)",
  },
  color: {
    label: "Color",
    accent: "#7c3aed",
    tint: "#f3e8ff",
    darkText: "#c4b5fd",
    darkTint: "rgba(124,58,237,0.18)",
  },
  secret: {
    label: "Secret",
    accent: "#dc2626",
    tint: "#fee2e2",
    darkText: "#f87171",
    darkTint: "rgba(239,68,68,0.16)",
  },
} as const satisfies Record<string, ClipTypeColor>;

export type ClipTypeKey = keyof typeof clipTypeColors;
