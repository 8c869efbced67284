import { describe, expect, it } from "vitest";
import { copyBase, copyName } from "./copyName";

describe("copy names", () => {
  it.each([
    ["Notes copy", ["Notes copy"], "Notes copy 2"],
    ["Untitled copy 3", ["Untitled copy 3"], "Untitled copy"],
    ["Report copy", ["Report copy", "Report"], "Report copy 2"],
    ["Report", [], "Report copy"],
    ["  Report  ", ["report COPY", " Report copy 2 "], "Report copy 3"],
    ["Plan COPY 12", ["Plan copy"], "Plan copy 2"],
    ["", [], "Untitled copy"],
    ["   copy", [], "copy copy"],
    [" copy 4", ["Untitled copy"], "copy 4 copy"],
    ["Photocopy", [], "Photocopy copy"],
  ])("%j beside %j is %j", (text, existing, expected) => {
    expect(copyName(text, existing)).toBe(expected);
  });

  it("falls back to the time when every numbered name is taken", () => {
    const taken = ["A copy", ...Array.from({ length: 998 }, (_, i) => `A copy ${i + 2}`)];
    expect(copyName("A", taken, 1_700_000_000_000)).toBe("A copy 1700000000000");
  });

  it("strips one copy mark, in any case, and only at the end", () => {
    expect(copyBase("Notes Copy 2")).toBe("Notes");
    expect(copyBase("copy of notes")).toBe("copy of notes");
    expect(copyBase("Notes copy copy")).toBe("Notes copy");
  });
});
