import { describe, expect, it } from "vitest";
import {
  ONBOARDING_DEFAULT,
  onboardingBack,
  onboardingForward,
  onboardingStateFrom,
  type OnboardingPath,
} from "./onboarding";
import {
  SETTINGS_INDEX,
  searchSettings,
  settingsRowScore,
  type SettingsSearchScope,
} from "./settingsIndex";

const ALL_TABS = [...new Set(SETTINGS_INDEX.map((row) => row.tab))];
const linux: SettingsSearchScope = { tabs: ALL_TABS, platform: "linux" };
const labels = (query: string, scope = linux) =>
  searchSettings(query, scope).map((match) => match.row.label);
const rowNamed = (label: string) => SETTINGS_INDEX.find((row) => row.label === label)!;

describe("settings search", () => {
  it.each([
    // Not in the label: every query word begins a word of the keywords.
    ["wifi", "Local network", -101],
    ["battery percent", "Pause below", -102],
    // The label begins with the query: 45 + 30, then the walk 1 + 14 + 11 × 4, less 0.01 a character.
    ["theme", "Theme", 45 + 30 + 1 + 14 + 11 * 4 - 0.05],
    // Elsewhere in the label: 45 only.
    ["network", "Local network", 45 + 1 + 14 + 11 * 6 - 0.13],
  ])("%j scores %j at %d", (query, label, score) => {
    expect(settingsRowScore(rowNamed(label), query)).toBeCloseTo(score, 9);
  });

  it("finds the tab's words only as word beginnings", () => {
    expect(settingsRowScore(rowNamed("Local network"), "ifi")).toBeNull();
    expect(settingsRowScore(rowNamed("Theme"), "zzqx")).toBeNull();
  });

  it.each([
    ["", []],
    ["   ", []],
    ["zzqx", []],
    ["wifi", ["Local network"]],
  ])("%j lists %j", (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  it("lists at most seven, best first", () => {
    const found = searchSettings("a", linux);
    expect(found).toHaveLength(7);
    const scores = found.map((match) => match.score);
    expect(scores).toEqual([...scores].sort((a, b) => b - a));
  });

  it("offers a platform's own rows only there, and rows of listed tabs only", () => {
    expect(labels("windows authentication")).not.toContain("Require Windows authentication");
    expect(labels("windows authentication", { ...linux, platform: "windows" })).toContain(
      "Require Windows authentication",
    );
    expect(labels("password before revealing")).toContain(
      "Ask for your password before revealing secrets",
    );
    expect(labels("wifi", { ...linux, tabs: ["General"] })).toEqual([]);
  });

  it("names no chat service", () => {
    expect(JSON.stringify(SETTINGS_INDEX).toLowerCase()).not.toContain("discord");
    expect(labels("community")).toEqual(["Community"]);
  });
});

describe("onboarding state", () => {
  it.each<[string, unknown, unknown]>([
    [
      "the current form",
      { version: 2, dismissed: true, step: "how" },
      { dismissed: true, step: "how" },
    ],
    [
      "an unknown step",
      { version: 2, dismissed: false, step: "tour" },
      { dismissed: false, step: "welcome" },
    ],
    [
      "a flag not stored as true",
      { version: 2, dismissed: "yes", step: "models" },
      { dismissed: false, step: "models" },
    ],
    [
      "the first version, completed",
      { completed: true, step: "how" },
      { dismissed: true, step: "how" },
    ],
    [
      "the first version, under way",
      { completed: false, step: "models" },
      { dismissed: false, step: "models" },
    ],
    [
      "the first version with an old step",
      { completed: false, step: "intro" },
      { dismissed: false, step: "welcome" },
    ],
    ["a list", ["welcome"], null],
    ["a number", 7, null],
  ])("%s", (_, stored, expected) => {
    expect(onboardingStateFrom(stored)).toEqual(expected && { version: 2, ...expected });
  });

  it("starts at the welcome step", () => {
    expect(ONBOARDING_DEFAULT).toEqual({ version: 2, dismissed: false, step: "welcome" });
  });
});

describe("onboarding navigation", () => {
  const at = (step: OnboardingPath["step"], history: OnboardingPath["history"] = []) => ({
    step,
    history,
  });

  it("goes back through the steps visited", () => {
    const path = onboardingForward(onboardingForward(at("welcome"), "how"), "permissions");
    expect(path).toEqual(at("permissions", ["welcome", "how"]));
    expect(onboardingBack(path, true)).toEqual(at("how", ["welcome"]));
  });

  it.each<[string, OnboardingPath, boolean, OnboardingPath | null]>([
    ["a resumed walk-through to the step before", at("models"), true, at("permissions")],
    ["nowhere from the first step", at("welcome"), true, null],
    ["nowhere from a step opened alone", at("pairing"), false, null],
    ["back to where a step opened alone came from", at("pairing", ["models"]), false, at("models")],
  ])("Back leads %s", (_, path, progress, expected) => {
    expect(onboardingBack(path, progress)).toEqual(expected);
  });
});
