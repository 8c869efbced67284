// Colour texts: hex, rgb() and hsl() forms, each turned into one lower-case hex normal form.

const NUM = String.raw`[+-]?(?:\d+(?:\.\d+)?|\.\d+)`;
const HEX_FORM = /^#([0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;

function functional(name: string, first: string, rest: string): RegExp {
  const comma = String.raw`^${name}a?\(\s*(${first})\s*,\s*(${rest})\s*,\s*(${rest})\s*(?:,\s*(${NUM}%?)\s*)?\)$`;
  const space = String.raw`^${name}a?\(\s*(${first})\s+(${rest})\s+(${rest})\s*(?:\/\s*(${NUM}%?)\s*)?\)$`;
  return new RegExp(`${comma}|${space}`, "i");
}

const RGB_FORM = functional("rgb", `${NUM}%?`, `${NUM}%?`);
const HSL_FORM = functional("hsl", `${NUM}(?:deg)?`, `${NUM}%`);

const hex2 = (n: number): string => Math.round(n).toString(16).padStart(2, "0");

function toHex(r: number, g: number, b: number, alpha: number): string {
  const base = `#${hex2(r)}${hex2(g)}${hex2(b)}`;
  return alpha < 1 ? base + hex2(alpha * 255) : base;
}

/** An alpha as a share of 1, or null when out of range. */
function alphaOf(text: string | undefined): number | null {
  if (text === undefined) return 1;
  const value = text.endsWith("%") ? parseFloat(text) / 100 : parseFloat(text);
  return value >= 0 && value <= 1 ? value : null;
}

/** The four matched groups of whichever of the comma and space forms matched. */
function groups(m: RegExpExecArray): [string, string, string, string | undefined] {
  const i = m[1] !== undefined ? 1 : 5;
  return [m[i] as string, m[i + 1] as string, m[i + 2] as string, m[i + 3]];
}

function fromHex(digits: string): string {
  const full =
    digits.length <= 4
      ? digits
          .split("")
          .map((d) => d + d)
          .join("")
      : digits;
  const channel = (i: number): number => parseInt(full.slice(i * 2, i * 2 + 2), 16);
  const alpha = full.length === 8 ? channel(3) / 255 : 1;
  return toHex(channel(0), channel(1), channel(2), alpha);
}

function fromRgb(m: RegExpExecArray): string | null {
  const [r, g, b, a] = groups(m);
  const channels = [r, g, b].map((c) =>
    c.endsWith("%") ? (parseFloat(c) / 100) * 255 : parseFloat(c),
  );
  if (channels.some((c) => !(c >= 0 && c <= 255))) return null;
  const alpha = alphaOf(a);
  if (alpha === null) return null;
  return toHex(channels[0] as number, channels[1] as number, channels[2] as number, alpha);
}

function fromHsl(m: RegExpExecArray): string | null {
  const [h, s, l, a] = groups(m);
  const sat = parseFloat(s);
  const light = parseFloat(l);
  if (!(sat >= 0 && sat <= 100 && light >= 0 && light <= 100)) return null;
  const alpha = alphaOf(a);
  if (alpha === null) return null;
  const hue = (((parseFloat(h) % 360) + 360) % 360) / 360;
  const sn = sat / 100;
  const ln = light / 100;
  const q = ln < 0.5 ? ln * (1 + sn) : ln + sn - ln * sn;
  const p = 2 * ln - q;
  const channel = (t0: number): number => {
    const t = t0 < 0 ? t0 + 1 : t0 > 1 ? t0 - 1 : t0;
    if (t < 1 / 6) return p + (q - p) * 6 * t;
    if (t < 1 / 2) return q;
    if (t < 2 / 3) return p + (q - p) * (2 / 3 - t) * 6;
    return p;
  };
  return toHex(channel(hue + 1 / 3) * 255, channel(hue) * 255, channel(hue - 1 / 3) * 255, alpha);
}

/** The colour as "#rrggbb" or "#rrggbbaa" (alpha only below 1), or null when the text is no colour. */
export function parseColorStrict(text: string): string | null {
  const t = text.trim();
  const hex = HEX_FORM.exec(t);
  if (hex) return fromHex((hex[1] as string).toLowerCase());
  const rgb = RGB_FORM.exec(t);
  if (rgb) return fromRgb(rgb);
  const hsl = HSL_FORM.exec(t);
  if (hsl) return fromHsl(hsl);
  return null;
}
