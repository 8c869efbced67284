import { describe, expect, it } from "vitest";
import {
  EXPIRY_PASSED,
  EXPIRY_TOO_FAR,
  EXPIRY_UNREADABLE,
  KEPT_SUMMARY,
  describeExpiry,
  expiryAtFor,
  expiryChoices,
  expiryCountdown,
  matchExpiryChoice,
  trashBadge,
  trashGroupOf,
  validateCustomExpiry,
} from "./expiry";

const NOW = new Date("2026-05-01T12:00:00.000Z");
const later = (minutes: number) => new Date(NOW.getTime() + minutes * 60_000).toISOString();
const daysAgo = (days: number, extraMs = 0) =>
  new Date(NOW.getTime() - days * 86_400_000 - extraMs).toISOString();

describe("expiry choices", () => {
  it("offers the five choices in order and turns each into a time", () => {
    expect(expiryChoices.map((c) => c.label)).toEqual([
      "Never",
      "1 hour",
      "24 hours",
      "7 days",
      "30 days",
    ]);
    expect(expiryAtFor("never", NOW)).toBeNull();
    expect(expiryAtFor("24h", NOW)).toBe(later(1_440));
  });

  it.each([
    [null, "never"],
    [later(60), "1h"],
    [later(59), "1h"],
    [later(10_081), "7d"],
    [later(100), undefined],
    ["not a date", undefined],
  ])("matches %s to %s", (expiresAt, id) => {
    expect(matchExpiryChoice(expiresAt, NOW)?.id).toBe(id);
  });
});

describe("custom expiry", () => {
  const fiveYears = 2_628_000;
  it.each([
    ["yesterday-ish", { ok: false, error: EXPIRY_UNREADABLE }],
    [later(-1), { ok: false, error: EXPIRY_PASSED }],
    [NOW.toISOString(), { ok: false, error: EXPIRY_PASSED }],
    [later(fiveYears + 1), { ok: false, error: EXPIRY_TOO_FAR }],
    [later(fiveYears), { ok: true, value: later(fiveYears) }],
    [later(5), { ok: true, value: later(5) }],
  ])("%s gives %o", (date, answer) => {
    expect(validateCustomExpiry(date, NOW)).toEqual(answer);
  });
});

describe("countdown and description", () => {
  it.each([
    [null, "now"],
    [later(-5), "now"],
    [later(0.4), "now"],
    [later(1), "in 1 minute"],
    [later(59), "in 59 minutes"],
    [later(90), "in 2 hours"],
    [later(47 * 60), "in 47 hours"],
    [later(49 * 60), "in 2 days"],
    [later(24 * 60 * 30), "in 30 days"],
  ])("%s counts down as %s", (expiresAt, text) => {
    expect(expiryCountdown(expiresAt, NOW)).toBe(text);
  });

  it("summarises 90 minutes, 47 hours and 49 hours as the detail panel words them", () => {
    expect(describeExpiry({}, later(90), 0, NOW).summary).toBe("Expires in 2 hours.");
    expect(describeExpiry({}, later(47 * 60), 0, NOW).summary).toBe("Expires in 47 hours.");
    expect(describeExpiry({}, later(49 * 60), 0, NOW).summary).toBe("Expires in 2 days.");
  });

  it("names what happens on other devices by their number and the clip's reach", () => {
    expect(describeExpiry({}, null)).toEqual({ summary: KEPT_SUMMARY, effects: [] });
    const third = (clip: object, n: number) => describeExpiry(clip, later(60), n, NOW).effects;
    expect(third({ meta: { localOnly: true } }, 3)[2]).toBe(
      "This clip is local-only, so no other device has a copy to remove.",
    );
    expect(third({ sensitive: true }, 3)[2]).toContain("local-only");
    expect(third({}, 0)[2]).toMatch(/^No other device is paired yet\./);
    expect(third({}, 1)[2]).toMatch(/^Your 1 other device removes it when they next sync\./);
    const many = third({}, 2);
    expect(many[2]).toMatch(/^Your 2 other devices remove it when they next sync\./);
    expect(many[3]).toBe(
      "A device that is offline at that moment still holds the clip until it reconnects.",
    );
    expect(many).toHaveLength(5);
    expect(many[0]).toMatch(/^Removed from this device at .+\.$/);
  });
});

describe("Trash rows", () => {
  it.each([
    [daysAgo(0), "30 days left", false],
    [daysAgo(26, 3_600_000), "4 days left", false],
    [daysAgo(27), "3 days left", true],
    [daysAgo(29), "1 day left", true],
    [daysAgo(30), "Gone after today", true],
    [daysAgo(45), "Gone after today", true],
    ["garbage", "Deleted", false],
  ])("deleted at %s reads %s (urgent %s)", (deletedAt, label, urgent) => {
    expect(trashBadge(deletedAt, NOW)).toMatchObject({ label, urgent });
  });

  it("groups by local midnights", () => {
    const local = (d: number, h: number) => {
      const at = new Date(NOW);
      at.setHours(h, 0, 0, 0);
      at.setDate(at.getDate() - d);
      return at.toISOString();
    };
    const now = new Date(NOW);
    now.setHours(12, 0, 0, 0);
    expect(
      [local(0, 0), local(1, 23), local(1, 0), local(6, 0), local(7, 23), "?"].map((at) =>
        trashGroupOf(at, now),
      ),
    ).toEqual(["Today", "Yesterday", "Yesterday", "This week", "Earlier", "Earlier"]);
  });
});
