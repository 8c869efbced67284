import { deflateSync } from "node:zlib";
import { describe, expect, it } from "vitest";
import { decodePng, encodePng } from "./png";
import { resampleRgba } from "./resample";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (bytes: Uint8Array) => {
  let c = 0xffffffff;
  for (const b of bytes) c = (crcTable[(c ^ b) & 0xff] as number) ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

function chunk(type: string, data: number[] | Uint8Array): Buffer {
  const body = Buffer.concat([Buffer.from(type, "latin1"), Buffer.from(data)]);
  const out = Buffer.alloc(12 + body.length - 4);
  out.writeUInt32BE(body.length - 4, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc(body), 8 + body.length - 4);
  return out;
}

/** A PNG made by hand from already-filtered scanlines. */
function png(
  width: number,
  height: number,
  colorType: number,
  depth: number,
  scanlines: number[],
  extra: Buffer[] = [],
  interlace = 0,
): Uint8Array {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([depth, colorType, 0, 0, interlace], 8);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    ...extra,
    chunk("IDAT", deflateSync(Buffer.from(scanlines))),
    chunk("IEND", []),
  ]);
}

describe("PNG codec", () => {
  it("round-trips RGBA pixels", () => {
    const data = new Uint8ClampedArray([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 9, 9, 9]);
    const decoded = decodePng(encodePng({ width: 2, height: 2, data }));
    expect(decoded).toEqual({ ok: true, value: { width: 2, height: 2, data } });
  });

  it("reverses every row filter", () => {
    // Grey 8-bit, 3×5: one row per filter type (none, sub, up, average, Paeth).
    const rows = [0, 10, 20, 30, 1, 10, 10, 10, 2, 5, 5, 5, 3, 10, 10, 10, 4, 1, 2, 3];
    const decoded = decodePng(png(3, 5, 0, 8, rows));
    if (!decoded.ok) throw new Error(decoded.error);
    const grey = Array.from(decoded.value.data.filter((_, i) => i % 4 === 0));
    expect(grey).toEqual([10, 20, 30, 10, 20, 30, 15, 25, 35, 17, 31, 43, 18, 33, 46]);
  });

  it("reads palette, low-depth grey, 16-bit and transparency", () => {
    const palette = chunk("PLTE", [255, 0, 0, 0, 0, 255]);
    const trns = chunk("tRNS", [0]);
    const indexed = decodePng(png(4, 1, 3, 1, [0, 0b0101_0000], [palette, trns]));
    expect(indexed.ok && Array.from(indexed.value.data)).toEqual([
      255, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 255, 255,
    ]);
    const grey2 = decodePng(png(4, 1, 0, 2, [0, 0b00_01_10_11]));
    expect(grey2.ok && Array.from(grey2.value.data.filter((_, i) => i % 4 === 0))).toEqual([
      0, 85, 170, 255,
    ]);
    const rgb16 = decodePng(png(1, 1, 2, 16, [0, 0x12, 0x34, 0xff, 0xff, 0, 0]));
    expect(rgb16.ok && Array.from(rgb16.value.data)).toEqual([0x12, 0xff, 0, 255]);
  });

  it.each([
    ["bytes that are no PNG", new Uint8Array([1, 2, 3]), "This is not a PNG picture."],
    ["a cut-short file", png(1, 1, 0, 8, [0, 1]).slice(0, 40), "The PNG picture is cut short."],
    [
      "an interlaced picture",
      png(1, 1, 0, 8, [0, 1], [], 1),
      "Interlaced PNG pictures are not supported.",
    ],
    [
      "an unknown colour type",
      png(1, 1, 5, 8, [0, 1]),
      "The PNG picture has an unknown colour format.",
    ],
    [
      "a palette picture without palette",
      png(1, 1, 3, 8, [0, 0]),
      "The PNG picture has no palette.",
    ],
    ["an unknown filter", png(1, 1, 0, 8, [9, 1]), "The PNG picture's data is damaged."],
    ["too few scanlines", png(1, 2, 0, 8, [0, 1]), "The PNG picture is cut short."],
  ])("refuses %s", (_name, bytes, message) => {
    expect(decodePng(bytes)).toEqual({ ok: false, error: message });
  });

  it("refuses a damaged chunk", () => {
    const bytes = png(1, 1, 0, 8, [0, 1]);
    bytes[20] = (bytes[20] as number) ^ 0xff;
    expect(decodePng(bytes)).toEqual({
      ok: false,
      error: "The PNG picture's IHDR chunk is damaged.",
    });
  });
});

describe("resampleRgba", () => {
  it("averages the pixels each output pixel covers", () => {
    const data = new Uint8ClampedArray([
      0, 0, 0, 255, 100, 100, 100, 255, 200, 0, 0, 255, 0, 0, 0, 255,
    ]);
    const out = resampleRgba({ width: 4, height: 1, data }, 2, 1);
    expect(Array.from(out.data)).toEqual([50, 50, 50, 255, 100, 0, 0, 255]);
  });

  it("keeps transparent pixels from darkening their neighbours", () => {
    const data = new Uint8ClampedArray([255, 255, 255, 255, 0, 0, 0, 0]);
    const out = resampleRgba({ width: 2, height: 1, data }, 1, 1);
    expect(Array.from(out.data)).toEqual([255, 255, 255, 128]);
  });

  it("enlarges by covering fractions of input pixels", () => {
    const data = new Uint8ClampedArray([0, 0, 0, 255, 90, 90, 90, 255]);
    const out = resampleRgba({ width: 2, height: 1, data }, 3, 1);
    expect(Array.from(out.data.filter((_, i) => i % 4 === 0))).toEqual([0, 45, 90]);
  });
});
