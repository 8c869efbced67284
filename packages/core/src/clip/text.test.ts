import { describe, expect, it } from "vitest";
import { capturePreview, formatDimensions, previewOf, titleFor, titleForContent } from "./text";

describe("previewOf", () => {
  it.each([
    ["\n\nhello", "hello"],
    ["  first line  \nsecond", "first line"],
    ["   \n  only the rest  ", "only the rest"],
    ["", ""],
    ["a".repeat(140), "a".repeat(140)],
    ["a".repeat(141), "a".repeat(139) + "…"],
  ])("%j → %j", (text, preview) => {
    expect(previewOf(text)).toBe(preview);
  });

  it("cuts to 140 code units in all", () => {
    expect(previewOf("b".repeat(500))).toHaveLength(140);
  });
});

describe("dimensions and capture previews", () => {
  it.each([
    ["1920x1080", "1920×1080"],
    ["1920 X 1080", "1920×1080"],
    ["800 × 600", "800×600"],
    ["wide", "wide"],
    ["1920x", "1920x"],
  ])("formatDimensions(%j) = %j", (text, out) => {
    expect(formatDimensions(text)).toBe(out);
  });

  it("writes pictures as Image and their size", () => {
    expect(capturePreview("image", "data:...", "10x20")).toBe("Image 10×20");
    expect(capturePreview("image", "data:...")).toBe("Image");
    expect(capturePreview("text", "\nhi")).toBe("hi");
  });
});

describe("titles", () => {
  it("uses the colour's hex in upper case, else the text", () => {
    expect(titleFor("color", " rgb(255,0,0) ", { colorHex: "#ff0000" })).toBe("#FF0000");
    expect(titleFor("color", " red ", {})).toBe("red");
  });

  it("uses a link's host, else the whole text unshortened", () => {
    expect(titleFor("link", "https://www.example.com/x", { domain: "example.com" })).toBe(
      "example.com",
    );
    const long = "https://" + "x".repeat(200);
    expect(titleFor("link", long, undefined)).toBe(long);
  });

  it("classifies when only the type is known", () => {
    expect(titleForContent("color", "#abc")).toBe("#ABC");
    expect(titleForContent("link", "https://Docs.Example.org/a")).toBe("docs.example.org");
    expect(titleForContent("text", "line one\nline two")).toBe("line one");
  });
});
