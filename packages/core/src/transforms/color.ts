// Colour texts: the one parser (hex, rgb(), hsl() and, on request, CSS names), the output forms
// the colour transforms offer, and the WCAG contrast report.

export interface ColorValue {
  /** Channels, integers 0 to 255. */
  readonly r: number;
  readonly g: number;
  readonly b: number;
  /** Alpha from 0 to 1; 1 is opaque. */
  readonly a: number;
}

export interface ParseColorOptions {
  /** Also read the CSS named colours. */
  readonly named?: boolean;
  /** Refuse values out of range instead of clamping them. */
  readonly strict?: boolean;
}

const NUM = String.raw`[+-]?(?:\d+(?:\.\d+)?|\.\d+)`;
const HEX_FORM = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

function functional(name: string, first: string, rest: string): RegExp {
  const comma = String.raw`^${name}a?\(\s*(${first})\s*,\s*(${rest})\s*,\s*(${rest})\s*(?:,\s*(${NUM}%?)\s*)?\)$`;
  const space = String.raw`^${name}a?\(\s*(${first})\s+(${rest})\s+(${rest})\s*(?:\/\s*(${NUM}%?)\s*)?\)$`;
  return new RegExp(`${comma}|${space}`, "i");
}

const RGB_FORM = functional("rgb", `${NUM}%?`, `${NUM}%?`);
const HSL_FORM = functional("hsl", `${NUM}(?:deg)?`, `${NUM}%`);

// CSS Color Module Level 4's named colours, as six hex digits.
const NAMED_COLORS: Readonly<Record<string, string>> = {
  aliceblue: "f0f8ff",
  antiquewhite: "faebd7",
  aqua: "00ffff",
  aquamarine: "7fffd4",
  azure: "f0ffff",
  beige: "f5f5dc",
  bisque: "ffe4c4",
  black: "000000",
  blanchedalmond: "ffebcd",
  blue: "0000ff",
  blueviolet: "8a2be2",
  brown: "a52a2a",
  burlywood: "deb887",
  cadetblue: "5f9ea0",
  chartreuse: "7fff00",
  chocolate: "d2691e",
  coral: "ff7f50",
  cornflowerblue: "6495ed",
  cornsilk: "fff8dc",
  crimson: "dc143c",
  cyan: "00ffff",
  darkblue: "00008b",
  darkcyan: "008b8b",
  darkgoldenrod: "b8860b",
  darkgray: "a9a9a9",
  darkgreen: "006400",
  darkgrey: "a9a9a9",
  darkkhaki: "bdb76b",
  darkmagenta: "8b008b",
  darkolivegreen: "556b2f",
  darkorange: "ff8c00",
  darkorchid: "9932cc",
  darkred: "8b0000",
  darksalmon: "e9967a",
  darkseagreen: "8fbc8f",
  darkslateblue: "483d8b",
  darkslategray: "2f4f4f",
  darkslategrey: "2f4f4f",
  darkturquoise: "00ced1",
  darkviolet: "9400d3",
  deeppink: "ff1493",
  deepskyblue: "00bfff",
  dimgray: "696969",
  dimgrey: "696969",
  dodgerblue: "1e90ff",
  firebrick: "b22222",
  floralwhite: "fffaf0",
  forestgreen: "228b22",
  fuchsia: "ff00ff",
  gainsboro: "dcdcdc",
  ghostwhite: "f8f8ff",
  gold: "ffd700",
  goldenrod: "daa520",
  gray: "808080",
  green: "008000",
  greenyellow: "adff2f",
  grey: "808080",
  honeydew: "f0fff0",
  hotpink: "ff69b4",
  indianred: "cd5c5c",
  indigo: "4b0082",
  ivory: "fffff0",
  khaki: "f0e68c",
  lavender: "e6e6fa",
  lavenderblush: "fff0f5",
  lawngreen: "7cfc00",
  lemonchiffon: "fffacd",
  lightblue: "add8e6",
  lightcoral: "f08080",
  lightcyan: "e0ffff",
  lightgoldenrodyellow: "fafad2",
  lightgray: "d3d3d3",
  lightgreen: "90ee90",
  lightgrey: "d3d3d3",
  lightpink: "ffb6c1",
  lightsalmon: "ffa07a",
  lightseagreen: "20b2aa",
  lightskyblue: "87cefa",
  lightslategray: "778899",
  lightslategrey: "778899",
  lightsteelblue: "b0c4de",
  lightyellow: "ffffe0",
  lime: "00ff00",
  limegreen: "32cd32",
  linen: "faf0e6",
  magenta: "ff00ff",
  maroon: "800000",
  mediumaquamarine: "66cdaa",
  mediumblue: "0000cd",
  mediumorchid: "ba55d3",
  mediumpurple: "9370db",
  mediumseagreen: "3cb371",
  mediumslateblue: "7b68ee",
  mediumspringgreen: "00fa9a",
  mediumturquoise: "48d1cc",
  mediumvioletred: "c71585",
  midnightblue: "191970",
  mintcream: "f5fffa",
  mistyrose: "ffe4e1",
  moccasin: "ffe4b5",
  navajowhite: "ffdead",
  navy: "000080",
  oldlace: "fdf5e6",
  olive: "808000",
  olivedrab: "6b8e23",
  orange: "ffa500",
  orangered: "ff4500",
  orchid: "da70d6",
  palegoldenrod: "eee8aa",
  palegreen: "98fb98",
  paleturquoise: "afeeee",
  palevioletred: "db7093",
  papayawhip: "ffefd5",
  peachpuff: "ffdab9",
  peru: "cd853f",
  pink: "ffc0cb",
  plum: "dda0dd",
  powderblue: "b0e0e6",
  purple: "800080",
  rebeccapurple: "663399",
  red: "ff0000",
  rosybrown: "bc8f8f",
  royalblue: "4169e1",
  saddlebrown: "8b4513",
  salmon: "fa8072",
  sandybrown: "f4a460",
  seagreen: "2e8b57",
  seashell: "fff5ee",
  sienna: "a0522d",
  silver: "c0c0c0",
  skyblue: "87ceeb",
  slateblue: "6a5acd",
  slategray: "708090",
  slategrey: "708090",
  snow: "fffafa",
  springgreen: "00ff7f",
  steelblue: "4682b4",
  tan: "d2b48c",
  teal: "008080",
  thistle: "d8bfd8",
  tomato: "ff6347",
  turquoise: "40e0d0",
  violet: "ee82ee",
  wheat: "f5deb3",
  white: "ffffff",
  whitesmoke: "f5f5f5",
  yellow: "ffff00",
  yellowgreen: "9acd32",
};

/** How many names the named-colour table holds. */
export const NAMED_COLOR_COUNT = Object.keys(NAMED_COLORS).length;

/** The four matched groups of whichever of the comma and space forms matched. */
function groups(m: RegExpExecArray): [string, string, string, string | undefined] {
  const i = m[1] !== undefined ? 1 : 5;
  return [m[i] as string, m[i + 1] as string, m[i + 2] as string, m[i + 3]];
}

/** A number of a matched part ("50%" reads as 50); NaN when it is not finite. */
const numberOf = (text: string): number => {
  const value = parseFloat(text);
  return Number.isFinite(value) ? value : NaN;
};

/** Clamps in lax mode; null in strict mode when out of range or not finite. */
function ranged(value: number, lo: number, hi: number, strict: boolean): number | null {
  if (!Number.isFinite(value)) return null;
  if (value < lo || value > hi) return strict ? null : Math.min(hi, Math.max(lo, value));
  return value;
}

function alphaOf(text: string | undefined, strict: boolean): number | null {
  if (text === undefined) return 1;
  const value = text.endsWith("%") ? numberOf(text) / 100 : numberOf(text);
  return ranged(value, 0, 1, strict);
}

function color(r: number, g: number, b: number, a: number): ColorValue {
  return { r: Math.round(r), g: Math.round(g), b: Math.round(b), a };
}

function fromHex(digits: string): ColorValue {
  const full =
    digits.length <= 4
      ? digits
          .split("")
          .map((d) => d + d)
          .join("")
      : digits;
  const byte = (i: number): number => parseInt(full.slice(i * 2, i * 2 + 2), 16);
  return color(byte(0), byte(1), byte(2), full.length === 8 ? byte(3) / 255 : 1);
}

function fromRgb(m: RegExpExecArray, strict: boolean): ColorValue | null {
  const [r, g, b, a] = groups(m);
  const channels: number[] = [];
  for (const part of [r, g, b]) {
    const raw = part.endsWith("%") ? (numberOf(part) / 100) * 255 : numberOf(part);
    const value = ranged(raw, 0, 255, strict);
    if (value === null) return null;
    channels.push(value);
  }
  const alpha = alphaOf(a, strict);
  if (alpha === null) return null;
  return color(channels[0]!, channels[1]!, channels[2]!, alpha);
}

/** CSS Color 4's HSL to RGB, each channel 0 to 255 before rounding. */
function hslToRgb(hue: number, sat: number, light: number): [number, number, number] {
  if (sat === 0) return [light * 255, light * 255, light * 255];
  const q = light < 0.5 ? light * (1 + sat) : light + sat - light * sat;
  const p = 2 * light - q;
  const channel = (t0: number): number => {
    const t = t0 < 0 ? t0 + 1 : t0 > 1 ? t0 - 1 : t0;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return [channel(hue + 1 / 3) * 255, channel(hue) * 255, channel(hue - 1 / 3) * 255];
}

function fromHsl(m: RegExpExecArray, strict: boolean): ColorValue | null {
  const [h, s, l, a] = groups(m);
  const hueDegrees = numberOf(h);
  const sat = ranged(numberOf(s), 0, 100, strict);
  const light = ranged(numberOf(l), 0, 100, strict);
  if (!Number.isFinite(hueDegrees) || sat === null || light === null) return null;
  const alpha = alphaOf(a, strict);
  if (alpha === null) return null;
  const hue = (((hueDegrees % 360) + 360) % 360) / 360;
  const [r, g, b] = hslToRgb(hue, sat / 100, light / 100);
  return color(r, g, b, alpha);
}

/** The colour a text spells, or null when it is none. */
export function parseColor(text: string, options: ParseColorOptions = {}): ColorValue | null {
  const t = text.trim();
  const strict = options.strict === true;
  const hex = HEX_FORM.exec(t);
  if (hex) return fromHex((hex[1] as string).toLowerCase());
  const rgb = RGB_FORM.exec(t);
  if (rgb) return fromRgb(rgb, strict);
  const hsl = HSL_FORM.exec(t);
  if (hsl) return fromHsl(hsl, strict);
  if (options.named === true) {
    const named = Object.hasOwn(NAMED_COLORS, t.toLowerCase())
      ? NAMED_COLORS[t.toLowerCase()]
      : undefined;
    if (named !== undefined) return fromHex(named);
  }
  return null;
}

/** A value to `places` decimals without trailing zeros ("0.5", "1"). */
export function places(value: number, count: number): string {
  const fixed = Number(value.toFixed(count));
  return Object.is(fixed, -0) ? "0" : String(fixed);
}

const byteHex = (value: number): string =>
  Math.round(Math.min(255, Math.max(0, value)))
    .toString(16)
    .toUpperCase()
    .padStart(2, "0");

const isOpaque = (c: ColorValue): boolean => c.a >= 1;

export function formatHex(c: ColorValue, options: { alpha?: boolean } = {}): string {
  const base = `#${byteHex(c.r)}${byteHex(c.g)}${byteHex(c.b)}`;
  return options.alpha === true && !isOpaque(c) ? base + byteHex(c.a * 255) : base;
}

export function formatRgb(c: ColorValue, options: { alpha?: boolean } = {}): string {
  if (options.alpha === true && !isOpaque(c)) {
    return `rgba(${c.r}, ${c.g}, ${c.b}, ${places(c.a, 3)})`;
  }
  return `rgb(${c.r}, ${c.g}, ${c.b})`;
}

/** Hue in degrees, saturation and lightness as shares of 1. */
function rgbToHsl(c: ColorValue): [number, number, number] {
  const r = c.r / 255;
  const g = c.g / 255;
  const b = c.b / 255;
  const max = Math.max(r, g, b);
  const min = Math.min(r, g, b);
  const light = (max + min) / 2;
  if (max === min) return [0, 0, light];
  const delta = max - min;
  const sat = delta / (1 - Math.abs(2 * light - 1));
  let hue: number;
  if (max === r) hue = 60 * (((g - b) / delta) % 6);
  else if (max === g) hue = 60 * ((b - r) / delta + 2);
  else hue = 60 * ((r - g) / delta + 4);
  if (hue < 0) hue += 360;
  return [hue, sat, light];
}

export function formatHsl(c: ColorValue, options: { alpha?: boolean } = {}): string {
  const [h, s, l] = rgbToHsl(c);
  const body = `${Math.round(h)}, ${Math.round(s * 100)}%, ${Math.round(l * 100)}%`;
  if (options.alpha === true && !isOpaque(c)) return `hsla(${body}, ${places(c.a, 3)})`;
  return `hsl(${body})`;
}

/** The sRGB transfer function undone: a channel byte as linear light. */
function linear(byte: number): number {
  const v = byte / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

export function formatOklch(c: ColorValue): string {
  const r = linear(c.r);
  const g = linear(c.g);
  const b = linear(c.b);
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  const lightness = 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s;
  const labA = 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s;
  const labB = 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s;
  const chroma = Math.sqrt(labA * labA + labB * labB);
  let hue = (Math.atan2(labB, labA) * 180) / Math.PI;
  if (hue < 0) hue += 360;
  const alpha = isOpaque(c) ? "" : ` / ${places(c.a, 3)}`;
  return `oklch(${places(lightness * 100, 1)}% ${places(chroma, 3)} ${places(hue, 1)}${alpha})`;
}

export function formatSwiftUi(c: ColorValue): string {
  const share = (v: number): string => places(v / 255, 3);
  const opacity = isOpaque(c) ? "" : `, opacity: ${places(c.a, 3)}`;
  return `Color(red: ${share(c.r)}, green: ${share(c.g)}, blue: ${share(c.b)}${opacity})`;
}

export function formatCompose(c: ColorValue): string {
  return `Color(0x${byteHex(c.a * 255)}${byteHex(c.r)}${byteHex(c.g)}${byteHex(c.b)})`;
}

/** WCAG 2 relative luminance; alpha is ignored. */
export function relativeLuminance(c: ColorValue): number {
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

function grade(ratio: number): string {
  if (ratio >= 7) return "AAA";
  if (ratio >= 4.5) return "AA";
  if (ratio >= 3) return "AA Large";
  return "fail";
}

export function formatContrastReport(c: ColorValue): string {
  const lum = relativeLuminance(c);
  const ratio = (x: number, y: number): number => (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  const line = (name: string, other: number): string => {
    const value = ratio(lum, other);
    return `${name} ${value.toFixed(2)}:1 (${grade(value)})`;
  };
  return [
    `${formatHex(c)} contrast`,
    line("on white", 1),
    line("on black", 0),
    `luminance ${lum.toFixed(4)}`,
  ].join("\n");
}
