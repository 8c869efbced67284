// Line icons drawn on one 24 × 24 grid with the current text colour.
import type { SVGProps } from "react";

// Each icon is a list of SVG path data strings; circles are written as arcs.
const circle = (cx: number, cy: number, r: number) =>
  `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

export const ICONS = {
  "alert-triangle": [
    "M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0",
    "M12 9v4",
    "M12 17h.01",
  ],
  "alert-circle": [circle(12, 12, 10), "M12 8v4", "M12 16h.01"],
  archive: ["M3 4h18v4H3z", "M5 8v12h14V8", "M10 12h4"],
  bell: ["M6 8a6 6 0 0 1 12 0c0 7 3 9 3 9H3s3-2 3-9", "M10.3 21a1.9 1.9 0 0 0 3.4 0"],
  check: ["M20 6 9 17l-5-5"],
  "check-circle": [circle(12, 12, 10), "m9 12 2 2 4-4"],
  "chevron-down": ["m6 9 6 6 6-6"],
  "chevron-left": ["m15 18-6-6 6-6"],
  "chevron-right": ["m9 18 6-6-6-6"],
  "chevron-up": ["m18 15-6-6-6 6"],
  clipboard: [
    "M9 2h6v4H9z",
    "M16 4h2a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2h2",
  ],
  clock: [circle(12, 12, 10), "M12 6v6l4 2"],
  cloud: ["M17.5 19H9a7 7 0 1 1 6.7-9h1.8a4.5 4.5 0 1 1 0 9"],
  code: ["m16 18 6-6-6-6", "m8 6-6 6 6 6"],
  copy: ["M8 8h12v12H8z", "M4 16V4h12"],
  download: ["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4", "m7 10 5 5 5-5", "M12 15V3"],
  edit: ["M12 20h9", "M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"],
  "external-link": [
    "M15 3h6v6",
    "M10 14 21 3",
    "M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6",
  ],
  eye: ["M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12", circle(12, 12, 3)],
  "eye-off": [
    "M9.9 4.2A9.1 9.1 0 0 1 12 4c6.5 0 10 7 10 7a13.2 13.2 0 0 1-1.7 2.7",
    "M6.6 6.6A13.5 13.5 0 0 0 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6",
    "M14.1 14.1a3 3 0 1 1-4.2-4.2",
    "m2 2 20 20",
  ],
  file: ["M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z", "M14 2v6h6"],
  folder: ["M22 19a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2h5l2 3h9a2 2 0 0 1 2 2z"],
  hash: ["M4 9h16", "M4 15h16", "M10 3 8 21", "M16 3l-2 18"],
  image: ["M3 3h18v18H3z", circle(8.5, 8.5, 1.5), "m21 15-5-5L5 21"],
  info: [circle(12, 12, 10), "M12 16v-4", "M12 8h.01"],
  key: [circle(7.5, 15.5, 5.5), "m11.5 11.5 9.5-9.5", "m15.5 7.5 3 3", "m18 5 3 3"],
  keyboard: ["M2 6h20v12H2z", "M6 10h.01", "M10 10h.01", "M14 10h.01", "M18 10h.01", "M7 14h10"],
  layers: ["m12 2 10 5-10 5L2 7z", "m2 17 10 5 10-5", "m2 12 10 5 10-5"],
  link: [
    "M10 13a5 5 0 0 0 7.5.5l3-3a5 5 0 0 0-7-7l-1.7 1.7",
    "M14 11a5 5 0 0 0-7.5-.5l-3 3a5 5 0 0 0 7 7l1.7-1.7",
  ],
  lock: ["M5 11h14v11H5z", "M7 11V7a5 5 0 0 1 10 0v4"],
  mail: ["M2 4h20v16H2z", "m22 6-10 7L2 6"],
  "map-pin": ["M20 10c0 6-8 12-8 12s-8-6-8-12a8 8 0 0 1 16 0", circle(12, 10, 3)],
  menu: ["M4 6h16", "M4 12h16", "M4 18h16"],
  minus: ["M5 12h14"],
  monitor: ["M2 3h20v14H2z", "M8 21h8", "M12 17v4"],
  moon: ["M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8"],
  "more-horizontal": [circle(12, 12, 1), circle(19, 12, 1), circle(5, 12, 1)],
  palette: [
    circle(12, 12, 10),
    circle(8, 10, 1),
    circle(12, 7, 1),
    circle(16, 10, 1),
    "M12 22a3 3 0 0 1 0-6h3",
  ],
  pause: ["M6 4h4v16H6z", "M14 4h4v16h-4z"],
  phone: [
    "M22 16.9v3a2 2 0 0 1-2.2 2 19.8 19.8 0 0 1-8.6-3.1 19.5 19.5 0 0 1-6-6A19.8 19.8 0 0 1 2.1 4.2 2 2 0 0 1 4.1 2h3a2 2 0 0 1 2 1.7l.7 3.3a2 2 0 0 1-.6 1.9L8 10.1a16 16 0 0 0 6 6l1.2-1.2a2 2 0 0 1 1.9-.6l3.3.7a2 2 0 0 1 1.6 1.9",
  ],
  pin: ["M12 17v5", "M9 3h6l-1 6 4 4v2H6v-2l4-4z"],
  play: ["m6 3 14 9-14 9z"],
  plus: ["M12 5v14", "M5 12h14"],
  refresh: [
    "M21 2v6h-6",
    "M3 12a9 9 0 0 1 15-6.7L21 8",
    "M3 22v-6h6",
    "M21 12a9 9 0 0 1-15 6.7L3 16",
  ],
  search: [circle(11, 11, 8), "m21 21-4.3-4.3"],
  settings: [
    circle(12, 12, 3),
    "M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1",
  ],
  shield: ["M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10"],
  star: ["m12 2 3.1 6.3 6.9 1-5 4.9 1.2 6.8-6.2-3.2-6.2 3.2L7 14.2 2 9.3l6.9-1z"],
  sun: [
    circle(12, 12, 4),
    "M12 2v2",
    "M12 20v2",
    "m4.9 4.9 1.4 1.4",
    "m17.7 17.7 1.4 1.4",
    "M2 12h2",
    "M20 12h2",
    "m6.3 17.7-1.4 1.4",
    "m19.1 4.9-1.4 1.4",
  ],
  trash: [
    "M3 6h18",
    "M19 6v14a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2V6",
    "M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2",
  ],
  type: ["M4 7V4h16v3", "M9 20h6", "M12 4v16"],
  undo: ["M3 7v6h6", "M21 17a9 9 0 0 0-15-6.7L3 13"],
  upload: ["M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4", "m17 8-5-5-5 5", "M12 3v12"],
  user: [circle(12, 7, 4), "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2"],
  wifi: [
    "M5 12.6a10 10 0 0 1 14 0",
    "M1.4 9a15 15 0 0 1 21.2 0",
    "M8.5 16.1a5 5 0 0 1 7 0",
    "M12 20h.01",
  ],
  x: ["M18 6 6 18", "m6 6 12 12"],
  zap: ["M13 2 3 14h9l-1 8 10-12h-9z"],
} as const satisfies Record<string, readonly string[]>;

export type IconName = keyof typeof ICONS;

export interface IconProps extends Omit<SVGProps<SVGSVGElement>, "name"> {
  name: IconName;
  size?: number;
}

export function Icon({ name, size = 16, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden={rest["aria-label"] ? undefined : true}
      data-icon={name}
      {...rest}
    >
      {ICONS[name].map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}
