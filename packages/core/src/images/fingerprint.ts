// Perceptual picture hashes: a 64-bit difference hash that near-identical pictures share.

import { err, ok, type Result } from "../shared/result";
import type { DrawingSurface } from "./surface";

/** The bytes and type of a data URL, or null when it is none. */
export function dataUrlBytes(dataUrl: string): { mime: string; bytes: Uint8Array } | null {
  const m = /^data:([^;,]*)((?:;[^;,]*)*?)(;base64)?,/i.exec(dataUrl);
  if (!m) return null;
  const body = dataUrl.slice(m[0].length);
  const mime = (m[1] as string).toLowerCase();
  try {
    if (m[3] !== undefined) {
      const binary = atob(body.replace(/\s+/g, ""));
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
      return { mime, bytes };
    }
    return { mime, bytes: percentDecode(body) };
  } catch {
    return null;
  }
}

/** Percent escapes become their bytes; other characters their UTF-8 bytes. */
function percentDecode(text: string): Uint8Array {
  const out: number[] = [];
  const encoder = new TextEncoder();
  for (const part of text.split(/(%[0-9a-f]{2})/i)) {
    if (/^%[0-9a-f]{2}$/i.test(part)) out.push(parseInt(part.slice(1), 16));
    else if (part !== "") out.push(...encoder.encode(part));
  }
  return Uint8Array.from(out);
}

/**
 * The difference hash of 9 × 8 RGBA pixels: for each row and each of the first 8 columns, 1 when the
 * pixel's red + green + blue exceeds its right neighbour's; first bit most significant.
 */
export function differenceHash(pixels: Uint8ClampedArray): string {
  let hex = "";
  for (let y = 0; y < 8; y += 1) {
    let byte = 0;
    for (let x = 0; x < 8; x += 1) {
      const here = (y * 9 + x) * 4;
      const right = here + 4;
      const a =
        (pixels[here] as number) + (pixels[here + 1] as number) + (pixels[here + 2] as number);
      const b =
        (pixels[right] as number) + (pixels[right + 1] as number) + (pixels[right + 2] as number);
      byte = (byte << 1) | (a > b ? 1 : 0);
    }
    hex += byte.toString(16).padStart(2, "0");
  }
  return hex;
}

/**
 * The perceptual hash of a picture data URL: null for a text that is no picture data URL or when no
 * surface is available; fails when the picture cannot be decoded.
 */
export async function perceptualHashOf(
  dataUrl: string,
  surface: DrawingSurface | null,
): Promise<Result<string | null>> {
  if (!/^data:image\//i.test(dataUrl) || surface === null) return ok(null);
  const parsed = dataUrlBytes(dataUrl);
  if (!parsed) return err("The picture's data URL is damaged.");
  const decoded = await surface.decode(parsed.bytes, parsed.mime);
  if (!decoded.ok) return decoded;
  try {
    const pixels = await surface.readPixels(decoded.value, { width: 9, height: 8 });
    return ok(pixels && pixels.length >= 9 * 8 * 4 ? differenceHash(pixels) : null);
  } finally {
    decoded.value.release();
  }
}
