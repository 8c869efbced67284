import { describe, expect, it } from "vitest";
import { imageFormatLabel, isDecodableImageMime, sniffImageMime } from "./sniff";

const bytes = (...parts: (string | number[])[]): Uint8Array =>
  Uint8Array.from(
    parts.flatMap((p) => (typeof p === "string" ? Array.from(p, (c) => c.charCodeAt(0)) : p)),
  );

describe("sniffImageMime", () => {
  it.each([
    [bytes([137, 80, 78, 71, 13, 10]), "image/png"],
    [bytes([255, 216, 255, 224]), "image/jpeg"],
    [bytes("GIF89a"), "image/gif"],
    [bytes("RIFF", [0, 0, 0, 0], "WEBPVP8 "), "image/webp"],
    [bytes("RIFF", [0, 0, 0, 0], "WAVE"), undefined],
    [bytes("BM", [0, 0]), "image/bmp"],
    [bytes("II", [42, 0]), "image/tiff"],
    [bytes("MM", [0, 42]), "image/tiff"],
    [bytes([0, 0, 0, 24], "ftyp", "avif"), "image/avif"],
    [bytes([0, 0, 0, 24], "ftyp", "mif1"), "image/heic"],
    [bytes([0, 0, 0, 24], "ftyp", "isom"), undefined],
    [bytes([0, 0, 0, 24], "ftyp", "av"), undefined],
    [bytes([]), undefined],
  ])("%# → %s", (data, mime) => {
    expect(sniffImageMime(data)).toBe(mime);
  });
});

describe("decodable types and labels", () => {
  it.each([
    ["image/PNG", true, "PNG"],
    ["image/heic", false, "HEIC"],
    ["image/svg+xml", false, "SVG+XML"],
    ["webp", false, "WEBP"],
  ])("%s decodable: %s, label %s", (mime, decodable, label) => {
    expect(isDecodableImageMime(mime)).toBe(decodable);
    expect(imageFormatLabel(mime)).toBe(label);
  });
});
