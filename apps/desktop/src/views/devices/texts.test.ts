import { describe, expect, it } from "vitest";
import { ageText, backlogText, groupedCode, groupedPin, platformLabel } from "./texts";

const MIN = 60_000;

describe("Devices tab texts", () => {
  it.each([
    [59_999, "now"],
    [MIN, "1m"],
    [59 * MIN, "59m"],
    [60 * MIN, "1h"],
    [90 * MIN, "1h 30m"],
    [119 * MIN, "1h 59m"],
    [121 * MIN, "2h"],
    [24 * 60 * MIN - 1, "23h"],
    [24 * 60 * MIN, "1d"],
    [-5_000, "now"],
  ])("an age of %d ms reads %s", (ms, text) => {
    expect(ageText(ms)).toBe(text);
  });

  it.each([
    [undefined, "Waiting for first sync"],
    [0, "Up to date"],
    [1, "1 clip behind"],
    [7, "7 clips behind"],
  ])("a backlog of %s reads %s", (count, text) => {
    expect(backlogText(count)).toBe(text);
  });

  it("labels platforms, unknown ones as Android, and groups the code and PIN", () => {
    expect(["macos", "windows", "linux", "ios", "other"].map(platformLabel)).toEqual([
      "macOS",
      "Windows",
      "Linux",
      "iOS",
      "Android",
    ]);
    expect(groupedCode("ABCD1234EFGH")).toBe("ABCD 1234 EFGH");
    expect(groupedPin("123456")).toBe("123 456");
  });
});
