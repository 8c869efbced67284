// PNG thumbnails of pictures, made from a resized decode so a large picture is never drawn at full size.

import type { DecodedPicture, DrawingSurface, PictureSize } from "./surface";

/** Longer side in pixels of the list and card thumbnails. */
export const thumbnailSize = { list: 128, card: 512 } as const;

/** The size scaled by min(1, maxSide / longer side), each side rounded and at least 1. */
export function fitWithin(size: PictureSize, maxSide: number): PictureSize {
  const scale = Math.min(1, maxSide / Math.max(size.width, size.height));
  return {
    width: Math.max(1, Math.round(size.width * scale)),
    height: Math.max(1, Math.round(size.height * scale)),
  };
}

export interface PictureBytes {
  readonly bytes: Uint8Array;
  readonly mime: string;
}

/** A PNG thumbnail whose longer side is at most `maxSide`, or null when it cannot be made. */
export async function makeThumbnailPng(
  picture: PictureBytes,
  maxSide: number,
  dimensions: PictureSize | null,
  surface: DrawingSurface | null,
): Promise<Uint8Array | null> {
  if (surface === null) return null;
  let decoded: DecodedPicture | null = null;
  try {
    if (dimensions && Math.max(dimensions.width, dimensions.height) > maxSide) {
      const resized = await surface.decode(
        picture.bytes,
        picture.mime,
        fitWithin(dimensions, maxSide),
      );
      if (resized.ok) decoded = resized.value;
    }
    if (decoded === null) {
      const full = await surface.decode(picture.bytes, picture.mime);
      if (!full.ok) return null;
      decoded = full.value;
    }
    const png = await surface.encodePng(decoded, fitWithin(decoded, maxSide));
    return png && png.length > 0 ? png : null;
  } catch {
    return null;
  } finally {
    decoded?.release();
  }
}

/** The full-size picture as PNG, or null on any failure. */
export function reencodeAsPng(
  bytes: Uint8Array,
  mime: string,
  surface: DrawingSurface | null,
): Promise<Uint8Array | null> {
  return makeThumbnailPng({ bytes, mime }, Infinity, null, surface);
}
