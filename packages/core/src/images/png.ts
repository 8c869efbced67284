// A small PNG codec over zlib, for pictures handled outside a web view (tests and tools in Node).

import { deflateSync, inflateSync } from "node:zlib";
import { err, ok, type Result } from "../shared/result";

export interface RgbaImage {
  readonly width: number;
  readonly height: number;
  /** RGBA, 4 bytes per pixel, row by row, not premultiplied. */
  readonly data: Uint8ClampedArray;
}

const SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];
/** Pictures larger than this are refused rather than decoded into memory. */
export const MAX_PNG_PIXELS = 100_000_000;

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function crc32(bytes: Uint8Array, start: number, end: number): number {
  let c = 0xffffffff;
  for (let i = start; i < end; i += 1)
    c = (CRC_TABLE[(c ^ (bytes[i] as number)) & 0xff] as number) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type: string, data: Uint8Array): Uint8Array {
  const out = new Uint8Array(12 + data.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i += 1) out[4 + i] = type.charCodeAt(i);
  out.set(data, 8);
  view.setUint32(8 + data.length, crc32(out, 4, 8 + data.length));
  return out;
}

/** Encodes RGBA pixels as an 8-bit RGBA PNG. */
export function encodePng(image: RgbaImage): Uint8Array {
  const { width, height, data } = image;
  const header = new Uint8Array(13);
  const hv = new DataView(header.buffer);
  hv.setUint32(0, width);
  hv.setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const stride = width * 4;
  const raw = new Uint8Array((stride + 1) * height);
  for (let y = 0; y < height; y += 1)
    raw.set(data.subarray(y * stride, (y + 1) * stride), y * (stride + 1) + 1);
  const parts = [
    Uint8Array.from(SIGNATURE),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", new Uint8Array(0)),
  ];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const DEPTHS: Record<number, readonly number[]> = {
  0: [1, 2, 4, 8, 16],
  2: [8, 16],
  3: [1, 2, 4, 8],
  4: [8, 16],
  6: [8, 16],
};

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

/** Reverses the per-row filters in place; false on an unknown filter type. */
function unfilter(raw: Uint8Array, height: number, stride: number, bpp: number): Uint8Array | null {
  const out = new Uint8Array(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)] as number;
    const src = y * (stride + 1) + 1;
    const row = y * stride;
    const prev = row - stride;
    for (let x = 0; x < stride; x += 1) {
      const value = raw[src + x] as number;
      const a = x >= bpp ? (out[row + x - bpp] as number) : 0;
      const b = y > 0 ? (out[prev + x] as number) : 0;
      const c = x >= bpp && y > 0 ? (out[prev + x - bpp] as number) : 0;
      let v: number;
      switch (filter) {
        case 0:
          v = value;
          break;
        case 1:
          v = value + a;
          break;
        case 2:
          v = value + b;
          break;
        case 3:
          v = value + ((a + b) >> 1);
          break;
        case 4:
          v = value + paeth(a, b, c);
          break;
        default:
          return null;
      }
      out[row + x] = v & 0xff;
    }
  }
  return out;
}

/** Decodes a non-interlaced PNG of any standard colour type and depth into RGBA. */
export function decodePng(bytes: Uint8Array): Result<RgbaImage> {
  if (bytes.length < 8 || SIGNATURE.some((b, i) => bytes[i] !== b))
    return err("This is not a PNG picture.");
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let at = 8;
  let width = 0;
  let height = 0;
  let depth = 0;
  let colorType = -1;
  let palette: Uint8Array | null = null;
  let transparency: Uint8Array | null = null;
  const idat: Uint8Array[] = [];
  let ended = false;
  while (at + 12 <= bytes.length) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) return err("The PNG picture is cut short.");
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (crc32(bytes, at + 4, at + 8 + length) !== view.getUint32(at + 8 + length)) {
      return err(`The PNG picture's ${type} chunk is damaged.`);
    }
    if (type === "IHDR") {
      if (length !== 13) return err("The PNG picture's header is damaged.");
      const hv = new DataView(data.buffer, data.byteOffset, 13);
      width = hv.getUint32(0);
      height = hv.getUint32(4);
      depth = data[8] as number;
      colorType = data[9] as number;
      if (data[12] !== 0) return err("Interlaced PNG pictures are not supported.");
    } else if (type === "PLTE") palette = data;
    else if (type === "tRNS") transparency = data;
    else if (type === "IDAT") idat.push(data);
    else if (type === "IEND") {
      ended = true;
      break;
    }
    at += 12 + length;
  }
  if (!ended || idat.length === 0) return err("The PNG picture is cut short.");
  const channels = CHANNELS[colorType];
  if (channels === undefined || !DEPTHS[colorType]?.includes(depth)) {
    return err("The PNG picture has an unknown colour format.");
  }
  if (width === 0 || height === 0 || width * height > MAX_PNG_PIXELS) {
    return err("The PNG picture's size is not supported.");
  }
  if (colorType === 3 && palette === null) return err("The PNG picture has no palette.");
  let raw: Uint8Array;
  try {
    raw = inflateSync(Buffer.concat(idat));
  } catch {
    return err("The PNG picture's data is damaged.");
  }
  const bitsPerPixel = channels * depth;
  const stride = Math.ceil((width * bitsPerPixel) / 8);
  if (raw.length < (stride + 1) * height) return err("The PNG picture is cut short.");
  const pixels = unfilter(raw, height, stride, Math.max(1, bitsPerPixel >> 3));
  if (!pixels) return err("The PNG picture's data is damaged.");
  return ok({
    width,
    height,
    data: toRgba(pixels, width, height, stride, colorType, depth, palette, transparency),
  });
}

function toRgba(
  pixels: Uint8Array,
  width: number,
  height: number,
  stride: number,
  colorType: number,
  depth: number,
  palette: Uint8Array | null,
  trns: Uint8Array | null,
): Uint8ClampedArray {
  const out = new Uint8ClampedArray(width * height * 4);
  const channels = CHANNELS[colorType] as number;
  const maxSample = (1 << depth) - 1;
  // A sample at native depth (for tRNS comparison) and scaled to 8 bits.
  const sample = (row: number, index: number): number => {
    if (depth === 8) return pixels[row + index] as number;
    if (depth === 16)
      return ((pixels[row + index * 2] as number) << 8) | (pixels[row + index * 2 + 1] as number);
    const bit = index * depth;
    return ((pixels[row + (bit >> 3)] as number) >> (8 - depth - (bit & 7))) & maxSample;
  };
  const to8 = (v: number): number =>
    depth === 16 ? v >> 8 : depth === 8 ? v : Math.round((v * 255) / maxSample);
  const trnsValue = (i: number): number =>
    trns && trns.length >= (i + 1) * 2
      ? ((trns[i * 2] as number) << 8) | (trns[i * 2 + 1] as number)
      : -1;
  for (let y = 0; y < height; y += 1) {
    const row = y * stride;
    for (let x = 0; x < width; x += 1) {
      const o = (y * width + x) * 4;
      const s0 = sample(row, x * channels);
      if (colorType === 3) {
        const p = palette as Uint8Array;
        out[o] = p[s0 * 3] ?? 0;
        out[o + 1] = p[s0 * 3 + 1] ?? 0;
        out[o + 2] = p[s0 * 3 + 2] ?? 0;
        out[o + 3] = trns && s0 < trns.length ? (trns[s0] as number) : 255;
      } else if (colorType === 0 || colorType === 4) {
        const g = to8(s0);
        out[o] = g;
        out[o + 1] = g;
        out[o + 2] = g;
        out[o + 3] =
          colorType === 4 ? to8(sample(row, x * channels + 1)) : s0 === trnsValue(0) ? 0 : 255;
      } else {
        const s1 = sample(row, x * channels + 1);
        const s2 = sample(row, x * channels + 2);
        out[o] = to8(s0);
        out[o + 1] = to8(s1);
        out[o + 2] = to8(s2);
        out[o + 3] =
          colorType === 6
            ? to8(sample(row, x * channels + 3))
            : s0 === trnsValue(0) && s1 === trnsValue(1) && s2 === trnsValue(2)
              ? 0
              : 255;
      }
    }
  }
  return out;
}
