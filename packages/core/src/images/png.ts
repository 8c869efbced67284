// PNG pictures handled outside a web view (tests and tools in Node): pngjs encodes and decodes;
// this file refuses, with a sentence of its own, what a damaged or unsupported file would make
// pngjs throw obscurely or, for missing rows, decode as black.

import { crc32, inflateSync } from "node:zlib";
import { PNG } from "pngjs";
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

/** Encodes RGBA pixels as an 8-bit RGBA PNG. */
export function encodePng(image: RgbaImage): Uint8Array {
  const png = new PNG({ width: image.width, height: image.height });
  png.data = Buffer.from(image.data.buffer, image.data.byteOffset, image.data.byteLength);
  return new Uint8Array(PNG.sync.write(png, { colorType: 6, inputHasAlpha: true }));
}

const CHANNELS: Record<number, number> = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const DEPTHS: Record<number, readonly number[]> = {
  0: [1, 2, 4, 8, 16],
  2: [8, 16],
  3: [1, 2, 4, 8],
  4: [8, 16],
  6: [8, 16],
};

/** The refusal of a file that is not a whole, supported PNG picture; null when it is one. */
function refusal(bytes: Uint8Array): string | null {
  if (bytes.length < 8 || SIGNATURE.some((b, i) => bytes[i] !== b)) {
    return "This is not a PNG picture.";
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let header: Uint8Array | null = null;
  let palette = false;
  const idat: Uint8Array[] = [];
  let ended = false;
  for (let at = 8; at + 12 <= bytes.length && !ended;) {
    const length = view.getUint32(at);
    const type = String.fromCharCode(...bytes.subarray(at + 4, at + 8));
    if (at + 12 + length > bytes.length) return "The PNG picture is cut short.";
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (crc32(bytes.subarray(at + 4, at + 8 + length)) !== view.getUint32(at + 8 + length)) {
      return `The PNG picture's ${type} chunk is damaged.`;
    }
    if (type === "IHDR") {
      if (length !== 13) return "The PNG picture's header is damaged.";
      header = data;
    } else if (type === "PLTE") palette = true;
    else if (type === "IDAT") idat.push(data);
    else if (type === "IEND") ended = true;
    at += 12 + length;
  }
  if (!ended || !header || idat.length === 0) return "The PNG picture is cut short.";
  const hv = new DataView(header.buffer, header.byteOffset, 13);
  const width = hv.getUint32(0);
  const height = hv.getUint32(4);
  const depth = header[8] as number;
  const colorType = header[9] as number;
  if (header[12] !== 0) return "Interlaced PNG pictures are not supported.";
  const channels = CHANNELS[colorType];
  if (channels === undefined || !DEPTHS[colorType]?.includes(depth)) {
    return "The PNG picture has an unknown colour format.";
  }
  if (width === 0 || height === 0 || width * height > MAX_PNG_PIXELS) {
    return "The PNG picture's size is not supported.";
  }
  if (colorType === 3 && !palette) return "The PNG picture has no palette.";
  let raw: Uint8Array;
  try {
    raw = inflateSync(Buffer.concat(idat));
  } catch {
    return "The PNG picture's data is damaged.";
  }
  const stride = Math.ceil((width * channels * depth) / 8);
  if (raw.length < (stride + 1) * height) return "The PNG picture is cut short.";
  return null;
}

/** Decodes a non-interlaced PNG of any standard colour type and depth into RGBA. */
export function decodePng(bytes: Uint8Array): Result<RgbaImage> {
  const refused = refusal(bytes);
  if (refused) return err(refused);
  try {
    const png = PNG.sync.read(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    const data = new Uint8ClampedArray(png.width * png.height * 4);
    data.set(png.data);
    return ok({ width: png.width, height: png.height, data });
  } catch {
    // What is left for pngjs to find is in the rows themselves (an unknown row filter).
    return err("The PNG picture's data is damaged.");
  }
}
