// The drawing surface that picture functions decode, scale and encode through: a canvas in the pages, pure code in Node.

import type { Result } from "../shared/result";

export interface PictureSize {
  readonly width: number;
  readonly height: number;
}

/** A decoded picture held by a surface; `release` frees it and must be called once it is no longer needed. */
export interface DecodedPicture extends PictureSize {
  release(): void;
}

export interface DrawingSurface {
  /** Decodes picture bytes, resized with high-quality resampling when a size is given; fails when it cannot. */
  decode(bytes: Uint8Array, mime: string, resizeTo?: PictureSize): Promise<Result<DecodedPicture>>;
  /** The picture drawn scaled to the size, as RGBA bytes, row by row; null when drawing is impossible. */
  readPixels(picture: DecodedPicture, size: PictureSize): Promise<Uint8ClampedArray | null>;
  /** The picture drawn scaled to the size, encoded as PNG; null when encoding gives no data. */
  encodePng(picture: DecodedPicture, size: PictureSize): Promise<Uint8Array | null>;
}
