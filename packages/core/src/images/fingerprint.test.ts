import { describe, expect, it } from "vitest";
import { dataUrlBytes, differenceHash, perceptualHashOf } from "./fingerprint";
import { nodeSurface } from "./node-surface";
import { encodePng } from "./png";

/** A PNG data URL of a picture whose pixel (x, y) has grey level `level(x, y)`. */
function pictureUrl(
  width: number,
  height: number,
  level: (x: number, y: number) => number,
): string {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const o = (y * width + x) * 4;
      data.fill(level(x, y), o, o + 3);
      data[o + 3] = 255;
    }
  }
  return (
    "data:image/png;base64," + Buffer.from(encodePng({ width, height, data })).toString("base64")
  );
}

describe("perceptualHashOf", () => {
  const surface = nodeSurface();

  it.each([
    ["a uniform picture", pictureUrl(50, 40, () => 128), "0000000000000000"],
    [
      "brightness falling left to right",
      pictureUrl(90, 30, (x) => 255 - x * 2),
      "ffffffffffffffff",
    ],
    ["brightness rising left to right", pictureUrl(90, 30, (x) => x * 2), "0000000000000000"],
    [
      "only the top half falling",
      pictureUrl(90, 80, (x, y) => (y < 40 ? 255 - x * 2 : 0)),
      "ffffffff00000000",
    ],
  ])("%s hashes to %s", async (_name, url, hash) => {
    expect(await perceptualHashOf(url, surface)).toEqual({ ok: true, value: hash });
  });

  it("gives nothing for a text that is no picture data URL, or without a surface", async () => {
    expect(await perceptualHashOf("https://x/y.png", surface)).toEqual({ ok: true, value: null });
    expect(await perceptualHashOf("data:text/plain,hi", surface)).toEqual({
      ok: true,
      value: null,
    });
    expect(
      await perceptualHashOf(
        pictureUrl(2, 2, () => 1),
        null,
      ),
    ).toEqual({ ok: true, value: null });
  });

  it("fails when the picture cannot be decoded", async () => {
    expect(await perceptualHashOf("data:image/png;base64,AAAA", surface)).toEqual({
      ok: false,
      error: "This is not a PNG picture.",
    });
    expect(await perceptualHashOf("data:image/jpeg;base64,/9j/", surface)).toEqual({
      ok: false,
      error: "Pictures of type image/jpeg can't be decoded here.",
    });
  });
});

describe("differenceHash", () => {
  it("sets a bit where a pixel is brighter than its right neighbour, first bit most significant", () => {
    const pixels = new Uint8ClampedArray(9 * 8 * 4);
    pixels.set([1, 0, 0, 255], 0); // row 0, column 0 brighter than column 1
    pixels.set([0, 0, 3, 255], (7 * 9 + 7) * 4); // row 7, column 7 brighter than column 8
    expect(differenceHash(pixels)).toBe("8000000000000001");
  });
});

describe("dataUrlBytes", () => {
  it("reads base64 and percent-encoded data URLs", () => {
    expect(dataUrlBytes("data:image/PNG;base64,AQID")).toEqual({
      mime: "image/png",
      bytes: new Uint8Array([1, 2, 3]),
    });
    expect(dataUrlBytes("data:image/svg+xml;charset=utf-8,%3Csvg%3E é")).toEqual({
      mime: "image/svg+xml",
      bytes: new Uint8Array([0x3c, 0x73, 0x76, 0x67, 0x3e, 0x20, 0xc3, 0xa9]),
    });
    expect(dataUrlBytes("data:image/png;base64,***")).toBeNull();
    expect(dataUrlBytes("image/png;base64,AQID")).toBeNull();
  });
});
