import { describe, expect, it } from "vitest";
import { err, ok } from "../shared/result";
import { nodeSurface } from "./node-surface";
import { decodePng, encodePng } from "./png";
import type { DecodedPicture, DrawingSurface, PictureSize } from "./surface";
import { fitWithin, makeThumbnailPng, reencodeAsPng, thumbnailSize } from "./thumbnail";

function solidPng(width: number, height: number): Uint8Array {
  const data = new Uint8ClampedArray(width * height * 4).fill(200);
  return encodePng({ width, height, data });
}

function sizeOf(png: Uint8Array | null): PictureSize | null {
  if (!png) return null;
  const decoded = decodePng(png);
  return decoded.ok ? { width: decoded.value.width, height: decoded.value.height } : null;
}

/** A surface that records what it was asked and can fail at a chosen step. */
function recordingSurface(
  options: { failResized?: boolean; failDecode?: boolean; emptyPng?: boolean } = {},
) {
  const decodes: (PictureSize | undefined)[] = [];
  const draws: PictureSize[] = [];
  let live = 0;
  const surface: DrawingSurface = {
    async decode(_bytes, _mime, resizeTo) {
      decodes.push(resizeTo);
      if (options.failDecode || (resizeTo && options.failResized)) return err("cannot decode");
      live += 1;
      const size = resizeTo ?? { width: 4000, height: 1000 };
      const picture: DecodedPicture = { ...size, release: () => (live -= 1) };
      return ok(picture);
    },
    async readPixels() {
      return null;
    },
    async encodePng(_picture, size) {
      draws.push(size);
      return options.emptyPng ? new Uint8Array(0) : new Uint8Array([1]);
    },
  };
  return { surface, decodes, draws, live: () => live };
}

describe("thumbnail sizes", () => {
  it.each([
    [{ width: 4000, height: 1000 }, thumbnailSize.list, { width: 128, height: 32 }],
    [{ width: 1000, height: 4000 }, thumbnailSize.card, { width: 128, height: 512 }],
    [{ width: 100, height: 50 }, thumbnailSize.list, { width: 100, height: 50 }],
    [{ width: 10000, height: 1 }, thumbnailSize.list, { width: 128, height: 1 }],
  ])("%j within %i is %j", (size, max, fitted) => {
    expect(fitWithin(size, max)).toEqual(fitted);
  });
});

describe("makeThumbnailPng", () => {
  const surface = nodeSurface();

  it("makes a 128 × 32 list thumbnail of a 4000 × 1000 picture", async () => {
    const png = await makeThumbnailPng(
      { bytes: solidPng(4000, 1000), mime: "image/png" },
      thumbnailSize.list,
      { width: 4000, height: 1000 },
      surface,
    );
    expect(sizeOf(png)).toEqual({ width: 128, height: 32 });
  });

  it("keeps a small picture's size, also without known dimensions", async () => {
    const png = await makeThumbnailPng(
      { bytes: solidPng(100, 50), mime: "image/png" },
      128,
      null,
      surface,
    );
    expect(sizeOf(png)).toEqual({ width: 100, height: 50 });
    const unknown = await makeThumbnailPng(
      { bytes: solidPng(400, 100), mime: "image/png" },
      128,
      null,
      surface,
    );
    expect(sizeOf(unknown)).toEqual({ width: 128, height: 32 });
  });

  it("decodes a large picture already resized when its size is known", async () => {
    const rec = recordingSurface();
    await makeThumbnailPng(
      { bytes: new Uint8Array(1), mime: "image/png" },
      128,
      { width: 4000, height: 1000 },
      rec.surface,
    );
    expect(rec.decodes).toEqual([{ width: 128, height: 32 }]);
    expect(rec.draws).toEqual([{ width: 128, height: 32 }]);
    expect(rec.live()).toBe(0);
  });

  it("falls back to a full decode when the resized one fails, and releases it", async () => {
    const rec = recordingSurface({ failResized: true });
    const png = await makeThumbnailPng(
      { bytes: new Uint8Array(1), mime: "image/png" },
      128,
      { width: 4000, height: 1000 },
      rec.surface,
    );
    expect(png).toEqual(new Uint8Array([1]));
    expect(rec.decodes).toEqual([{ width: 128, height: 32 }, undefined]);
    expect(rec.draws).toEqual([{ width: 128, height: 32 }]);
    expect(rec.live()).toBe(0);
  });

  it.each([
    ["no surface", null],
    ["an undecodable picture", recordingSurface({ failDecode: true }).surface],
    ["an encoder that gives no data", recordingSurface({ emptyPng: true }).surface],
  ])("gives nothing with %s", async (_name, s) => {
    expect(
      await makeThumbnailPng({ bytes: new Uint8Array(1), mime: "image/png" }, 128, null, s),
    ).toBeNull();
  });

  it("releases the decoded picture when encoding throws", async () => {
    const rec = recordingSurface();
    const throwing: DrawingSurface = {
      ...rec.surface,
      encodePng: () => Promise.reject(new Error("boom")),
    };
    expect(
      await makeThumbnailPng({ bytes: new Uint8Array(1), mime: "image/png" }, 128, null, throwing),
    ).toBeNull();
    expect(rec.live()).toBe(0);
  });

  it("re-encodes at full size", async () => {
    expect(sizeOf(await reencodeAsPng(solidPng(700, 300), "image/png", surface))).toEqual({
      width: 700,
      height: 300,
    });
    expect(await reencodeAsPng(new Uint8Array([1, 2]), "image/png", surface)).toBeNull();
  });
});
