// Guards the token tables against drifting apart where one value is written twice.
import { describe, expect, it } from "vitest";
import { clipTypeColors, motionTokens, tokenValues } from "./index";

describe("motion and clip-type tokens", () => {
  it("gives each duration the same value as text, as milliseconds and as the sheet's token", () => {
    const sheet = tokenValues("light");
    for (const name of ["fast", "base", "slow"] as const) {
      expect(motionTokens[name]).toBe(`${motionTokens.duration[name]}ms`);
      expect(parseFloat(sheet[`--dur-${name}`]) * 1000).toBeCloseTo(motionTokens.duration[name]);
    }
    const curve = (v: string) => v.replace(/\s/g, "").replace(/0\./g, ".");
    expect(curve(motionTokens.ease)).toBe(curve(sheet["--ease"]));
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
