// The drawing surface inside the web view: pictures decoded with createImageBitmap and drawn on a canvas.
// Only the pages import this file; it touches browser globals only when called.

import { err, ok, type Result } from "../shared/result";
import type { DecodedPicture, DrawingSurface, PictureSize } from "./surface";

type Canvas2D = OffscreenCanvasRenderingContext2D | CanvasRenderingContext2D;

class BitmapPicture implements DecodedPicture {
  constructor(readonly bitmap: ImageBitmap) {}
  get width(): number {
    return this.bitmap.width;
  }
  get height(): number {
    return this.bitmap.height;
  }
  release(): void {
    this.bitmap.close();
  }
}

function makeCanvas(
  size: PictureSize,
): { canvas: OffscreenCanvas | HTMLCanvasElement; ctx: Canvas2D } | null {
  const width = Math.max(1, Math.round(size.width));
  const height = Math.max(1, Math.round(size.height));
  const canvas =
    typeof OffscreenCanvas !== "undefined"
      ? new OffscreenCanvas(width, height)
      : Object.assign(document.createElement("canvas"), { width, height });
  const ctx = canvas.getContext("2d") as Canvas2D | null;
  return ctx ? { canvas, ctx } : null;
}

function draw(picture: DecodedPicture, size: PictureSize): ReturnType<typeof makeCanvas> {
  if (!(picture instanceof BitmapPicture)) return null;
  const made = makeCanvas(size);
  if (!made) return null;
  made.ctx.imageSmoothingEnabled = true;
  made.ctx.imageSmoothingQuality = "high";
  made.ctx.drawImage(picture.bitmap, 0, 0, made.canvas.width, made.canvas.height);
  return made;
}

async function toPngBytes(canvas: OffscreenCanvas | HTMLCanvasElement): Promise<Uint8Array | null> {
  const blob =
    "convertToBlob" in canvas
      ? await canvas.convertToBlob({ type: "image/png" })
      : await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob || blob.size === 0) return null;
  return new Uint8Array(await blob.arrayBuffer());
}

/** The canvas surface, or null where the page has no way to decode and draw pictures. */
export function canvasSurface(): DrawingSurface | null {
  if (typeof createImageBitmap !== "function") return null;
  if (typeof OffscreenCanvas === "undefined" && typeof document === "undefined") return null;
  return {
    async decode(bytes, mime, resizeTo): Promise<Result<DecodedPicture>> {
      try {
        const blob = new Blob([bytes as Uint8Array<ArrayBuffer>], { type: mime });
        const bitmap = resizeTo
          ? await createImageBitmap(blob, {
              resizeWidth: Math.max(1, Math.round(resizeTo.width)),
              resizeHeight: Math.max(1, Math.round(resizeTo.height)),
              resizeQuality: "high",
            })
          : await createImageBitmap(blob);
        return ok(new BitmapPicture(bitmap));
      } catch (e) {
        return err(e instanceof Error ? e.message : "The picture couldn’t be decoded.");
      }
    },
    async readPixels(picture, size) {
      const made = draw(picture, size);
      if (!made) return null;
      return made.ctx.getImageData(0, 0, made.canvas.width, made.canvas.height).data;
    },
    async encodePng(picture, size) {
      const made = draw(picture, size);
      return made ? toPngBytes(made.canvas) : null;
    },
  };
}
