// Lenient decoding and canonical checks of the pages' base64.
import { describe, expect, it } from "vitest";
import { decodeBase64, encodeBase64, isCanonicalBase64 } from "./base64";
import { randomBytes } from "./bytes";

const hex = (bytes: Uint8Array) => Buffer.from(bytes).toString("hex");

describe("base64", () => {
  it("encodes like the standard padded alphabet for every length remainder", () => {
    for (let length = 0; length < 40; length++) {
      const bytes = randomBytes(length);
      const text = encodeBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(hex(decodeBase64(text))).toBe(hex(bytes));
    }
  });

  it.each([
    ["missing padding", "/w", "ff"],
    ["extra padding", "/w====", "ff"],
    ["non-zero leftover bits", "/x==", "ff"],
    ["empty text", "", ""],
    ["plus and slash", "+/+/", "fbffbf"],
  ])("decodes leniently: %s", (_, text, expected) => {
    expect(hex(decodeBase64(text))).toBe(expected);
  });

  it.each([
    ["a character outside the alphabet", "ab-c"],
    ["white space", "ab c"],
    ["a length of 1 modulo 4", "abcde"],
    ["a padded length of 1 modulo 4", "a==="],
    ["a non-ASCII character", "abé="],
  ])("rejects %s", (_, text) => {
    expect(() => decodeBase64(text)).toThrow("Invalid base64 input.");
  });

  it.each([
    ["AAECAw==", true],
    ["AAECAw", false],
    ["AAECAx==", false],
    ["AAEC Aw==", false],
  ])("canonical check of %s is %s", (text, canonical) => {
    expect(isCanonicalBase64(text)).toBe(canonical);
  });
});
