// Guards the token tables against drifting apart where one value is written twice.
import { describe, expect, it } from "vitest";
import { clipTypeColors, motionTokens } from "./index";

describe("design tokens", () => {
  it("gives each duration the same value as text and as milliseconds", () => {
    for (const name of ["fast", "base", "slow"] as const) {
      expect(motionTokens[name]).toBe(`${motionTokens.duration[name]}ms`);
    }
  });

  it("writes every clip-type colour as a CSS hex or rgba colour", () => {
    const colour = /^(#[0-9a-f]{6}|rgba\(\d{1,3},\d{1,3},\d{1,3},0?\.\d+\))$/;
    for (const entry of Object.values(clipTypeColors)) {
      for (const value of [entry.accent, entry.tint, entry.darkText, entry.darkTint]) {
        expect(value).toMatch(colour);
      }
    }
  });
});
