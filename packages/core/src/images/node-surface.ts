// The drawing surface outside a web view: PNG pictures decoded and drawn in plain code (Node tests and tools).

import { err, ok, type Result } from "../shared/result";
import { decodePng, encodePng, type RgbaImage } from "./png";
import { resampleRgba } from "./resample";
import type { DecodedPicture, DrawingSurface, PictureSize } from "./surface";

class NodePicture implements DecodedPicture {
  released = false;
  constructor(readonly image: RgbaImage) {}
  get width(): number {
    return this.image.width;
  }
  get height(): number {
    return this.image.height;
  }
  release(): void {
    this.released = true;
  }
}

function usable(picture: DecodedPicture, size: PictureSize): RgbaImage | null {
  if (!(picture instanceof NodePicture) || picture.released) return null;
  if (!(size.width >= 1 && size.height >= 1)) return null;
  return resampleRgba(picture.image, Math.round(size.width), Math.round(size.height));
}

/** A surface that decodes PNG only; other formats fail with a clear message. */
export function nodeSurface(): DrawingSurface {
  return {
    async decode(bytes, mime, resizeTo): Promise<Result<DecodedPicture>> {
      if (mime.toLowerCase() !== "image/png")
        return err(`Pictures of type ${mime} can't be decoded here.`);
      const decoded = decodePng(bytes);
      if (!decoded.ok) return decoded;
      const image = resizeTo
        ? resampleRgba(decoded.value, Math.round(resizeTo.width), Math.round(resizeTo.height))
        : decoded.value;
      return ok(new NodePicture(image));
    },
    async readPixels(picture, size) {
      return usable(picture, size)?.data ?? null;
    },
    async encodePng(picture, size) {
      const image = usable(picture, size);
      return image ? encodePng(image) : null;
    },
  };
}
