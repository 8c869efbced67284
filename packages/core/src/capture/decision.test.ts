import { describe, expect, it } from "vitest";
import { utf8Length } from "../shared/utf8";
import { SETTINGS_DEFAULTS } from "../shared/settings";
import {
  CAPTURE_SIZE_LIMIT,
  captureRuleEffect,
  captureVerdict,
  decideCapture,
  type CaptureInput,
} from "./decision";
import type { IgnoreRule } from "./rules";

const input = (fields: Partial<CaptureInput> = {}): CaptureInput => ({
  content: "hello",
  isImage: false,
  isFile: false,
  concealed: false,
  transient: false,
  ...fields,
});

const appRule = (fields: Partial<IgnoreRule>): IgnoreRule => ({
  id: "r",
  label: "",
  match: "*",
  kind: "app",
  enabled: true,
  ...fields,
});

const settings = (fields: Partial<typeof SETTINGS_DEFAULTS> = {}) => ({
  ...SETTINGS_DEFAULTS,
  ...fields,
});

describe("size limit", () => {
  it.each([
    ["8,388,608 bytes pass", { bytes: CAPTURE_SIZE_LIMIT }, false],
    ["8,388,609 bytes are refused", { bytes: CAPTURE_SIZE_LIMIT + 1 }, true],
    ["a text of 8,388,608 UTF-8 bytes passes", { content: "a".repeat(CAPTURE_SIZE_LIMIT) }, false],
    [
      "a text of 8,388,609 UTF-8 bytes is refused",
      { content: "a".repeat(CAPTURE_SIZE_LIMIT - 1) + "é" },
      true,
    ],
  ])("%s", (_name, fields, refused) => {
    const verdict = captureVerdict(input(fields), settings());
    expect(verdict.decision.ignored && verdict.decision.reason === "too-large").toBe(refused);
  });

  it("counts UTF-8 bytes", () => {
    expect(utf8Length("aé€🙂")).toBe(1 + 2 + 3 + 4);
    expect(utf8Length("\ud800x")).toBe(4);
  });
});

describe("capture switches", () => {
  const picture = input({ content: "", isImage: true, bytes: 10 });

  it("refuses a picture while images are off, without a rule id, unless it was added by hand", () => {
    expect(captureVerdict(picture, settings({ captureImages: false })).decision).toEqual({
      ignored: true,
      reason: "rule",
    });
    expect(
      captureVerdict({ ...picture, explicit: true }, settings({ captureImages: false })).decision,
    ).toEqual({
      ignored: false,
    });
  });

  it("refuses file lists by default", () => {
    const files = input({ content: "/home/me/a.txt", isFile: true });
    expect(captureVerdict(files, settings()).decision).toEqual({ ignored: true, reason: "rule" });
    expect(captureVerdict(files, settings({ captureFiles: true })).decision.ignored).toBe(false);
  });
});

describe("decideCapture", () => {
  const base = { content: "x", concealed: false, transient: false };

  it("puts the privacy markers before the password-manager list", () => {
    expect(decideCapture({ ...base, concealed: true, sourceApp: "Bitwarden.exe" }, [])).toEqual({
      ignored: true,
      reason: "concealed",
    });
    expect(decideCapture({ ...base, transient: true }, [])).toEqual({
      ignored: true,
      reason: "transient",
    });
    expect(decideCapture({ ...base, sourceApp: "/usr/bin/keepassxc" }, [])).toEqual({
      ignored: true,
      reason: "known-secret-app",
    });
  });

  it("ignores with the first matching rule's id, skipping app rules that only shape the clip", () => {
    const rules = [
      appRule({ id: "local", match: "slack*", action: "local-only" }),
      appRule({ id: "never", match: "slack*", action: "ignore" }),
    ];
    expect(decideCapture({ ...base, sourceApp: "slack.exe" }, rules)).toEqual({
      ignored: true,
      reason: "rule",
      ruleId: "never",
    });
    expect(decideCapture({ ...base, sourceApp: "slack.exe" }, rules.slice(0, 1))).toEqual({
      ignored: false,
    });
    expect(
      decideCapture({ ...base, sourceApp: "slack.exe" }, [
        appRule({ id: "plain", match: "slack*" }),
      ]),
    ).toEqual({
      ignored: true,
      reason: "rule",
      ruleId: "plain",
    });
  });

  it("matches domain rules only for links", () => {
    const rules: IgnoreRule[] = [appRule({ id: "d", kind: "domain", match: "*.bank.com" })];
    const verdict = (content: string) =>
      captureVerdict(input({ content }), settings({ ignoreRules: rules }));
    expect(verdict("https://my.bank.com/login").decision).toEqual({
      ignored: true,
      reason: "rule",
      ruleId: "d",
    });
    expect(verdict("https://bank.com/").decision.ignored).toBe(false);
    expect(verdict("my.bank.com is down").decision.ignored).toBe(false);
  });
});

describe("app rules on kept clips", () => {
  const now = new Date("2025-05-05T12:00:00.000Z");

  it("hands back the first enabled app rule with the classification", () => {
    const rules = [
      appRule({ id: "s", match: "notes*", action: "sensitive" }),
      appRule({ id: "e", match: "notes*", action: "expire" }),
    ];
    const verdict = captureVerdict(
      input({ sourceApp: "notes.exe", content: "#fff" }),
      settings({ ignoreRules: rules }),
    );
    expect(verdict.decision).toEqual({ ignored: false });
    expect(verdict.classification?.type).toBe("color");
    expect(captureRuleEffect(verdict.appRule, now)).toEqual({
      sensitive: true,
      localOnly: false,
      ephemeral: false,
    });
  });

  it.each([
    [{ action: "local-only" as const }, { sensitive: false, localOnly: true, ephemeral: false }],
    [
      { action: "expire" as const },
      {
        sensitive: false,
        localOnly: false,
        ephemeral: true,
        expiresAt: "2025-05-05T13:00:00.000Z",
      },
    ],
    [
      { action: "expire" as const, expireMinutes: 0 },
      {
        sensitive: false,
        localOnly: false,
        ephemeral: true,
        expiresAt: "2025-05-05T12:01:00.000Z",
      },
    ],
    [
      { action: "expire" as const, expireMinutes: 30 },
      {
        sensitive: false,
        localOnly: false,
        ephemeral: true,
        expiresAt: "2025-05-05T12:30:00.000Z",
      },
    ],
    [{}, { sensitive: false, localOnly: false, ephemeral: false }],
  ])("%j shapes the clip as %j", (fields, effect) => {
    expect(captureRuleEffect(appRule(fields), now)).toEqual(effect);
  });
});
