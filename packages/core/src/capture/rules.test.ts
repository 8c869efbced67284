import { describe, expect, it } from "vitest";
import {
  addIgnoreRule,
  appRuleFor,
  globMatches,
  PATTERN_GROUP_MESSAGE,
  PATTERN_LENGTH_MESSAGE,
  PATTERN_LOOKAROUND_MESSAGE,
  patternMatches,
  removeIgnoreRule,
  ruleMatches,
  toggleIgnoreRule,
  validateIgnorePattern,
  type IgnoreRule,
} from "./rules";

const rule = (fields: Partial<IgnoreRule>): IgnoreRule => ({
  id: "r1",
  label: "",
  match: "*",
  kind: "app",
  enabled: true,
  ...fields,
});

describe("globMatches", () => {
  it.each([
    ["slack*", "Slack.exe", true],
    ["*.example.com", "docs.example.com", true],
    ["*.example.com", "a.b.example.com", true],
    ["*.example.com", "example.com", false],
    ["ex?mple.com", "example.com", true],
    ["ex?mple.com", "exmple.com", false],
    ["*", "", true],
    ["C:\\Apps\\*", "c:\\apps\\x\\y.exe", true],
    ["a*b*c", "aXbYc", true],
    ["a*b*c", "aXbYcZ", false],
    ["1password*.exe", "1Password-7.exe", true],
    ["?", "🙂", true],
  ])("%j matches %j: %s", (pattern, text, expected) => {
    expect(globMatches(pattern, text)).toBe(expected);
  });

  it("stays fast on patterns with many stars", () => {
    expect(globMatches("*a*a*a*a*a*a*a*a*b", "a".repeat(2000))).toBe(false);
  });
});

describe("validateIgnorePattern", () => {
  it.each([
    ["", PATTERN_LENGTH_MESSAGE],
    ["a".repeat(257), PATTERN_LENGTH_MESSAGE],
    ["(?<name>x)", PATTERN_LOOKAROUND_MESSAGE],
    ["(a)\\1", PATTERN_LOOKAROUND_MESSAGE],
    ["\\k<n>", PATTERN_LOOKAROUND_MESSAGE],
    ["x(?=y)", PATTERN_LOOKAROUND_MESSAGE],
    ["x(?!y)", PATTERN_LOOKAROUND_MESSAGE],
    ["(?<=y)x", PATTERN_LOOKAROUND_MESSAGE],
    ["(a|b)+", PATTERN_GROUP_MESSAGE],
    ["(ab)*", PATTERN_GROUP_MESSAGE],
    ["(ab){2}", PATTERN_GROUP_MESSAGE],
    ["(ab)?", PATTERN_GROUP_MESSAGE],
  ])("refuses %j", (pattern, message) => {
    expect(validateIgnorePattern(pattern)).toEqual({ ok: false, error: message });
  });

  it("reports the compiler's error for a broken pattern", () => {
    const result = validateIgnorePattern("[a-");
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.error).toMatch(/Invalid regular expression/);
  });

  it.each(["a".repeat(256), "^secret-\\d+$", "(ab)c", "[0-9]{4}"])("accepts %j", (pattern) => {
    expect(validateIgnorePattern(pattern)).toEqual({ ok: true, value: undefined });
  });
});

describe("patternMatches", () => {
  it("matches case-sensitively anywhere in the first 65,536 code units only", () => {
    expect(patternMatches("SECRET", "x SECRET y")).toBe(true);
    expect(patternMatches("SECRET", "x secret y")).toBe(false);
    expect(patternMatches("SECRET", "a".repeat(65_530) + "SECRET")).toBe(true);
    expect(patternMatches("SECRET", "a".repeat(65_531) + "SECRET")).toBe(false);
  });

  it("never matches with a stored pattern that fails", () => {
    expect(patternMatches("(a)+", "aaa")).toBe(false);
    expect(patternMatches("[", "[")).toBe(false);
  });
});

describe("ruleMatches and appRuleFor", () => {
  it("needs the field each kind looks at", () => {
    expect(ruleMatches(rule({ kind: "domain", match: "*" }), { content: "x" })).toBe(false);
    expect(
      ruleMatches(rule({ kind: "domain", match: "*.x.com" }), { content: "", domain: "a.x.com" }),
    ).toBe(true);
    expect(ruleMatches(rule({ kind: "app" }), { content: "x" })).toBe(false);
    expect(ruleMatches(rule({ kind: "pattern", match: "\\d{4}" }), { content: "pin 1234" })).toBe(
      true,
    );
    expect(ruleMatches(rule({ enabled: false }), { content: "", sourceApp: "x" })).toBe(false);
    expect(ruleMatches(rule({ kind: "other" as never }), { content: "x", sourceApp: "x" })).toBe(
      false,
    );
  });

  it("finds the first enabled app rule whatever its action", () => {
    const rules = [
      rule({ id: "off", match: "code*", enabled: false }),
      rule({ id: "dom", kind: "domain", match: "*" }),
      rule({ id: "s", match: "code*", action: "sensitive" }),
      rule({ id: "e", match: "code*", action: "expire" }),
    ];
    expect(appRuleFor("code.exe", rules)?.id).toBe("s");
    expect(appRuleFor(undefined, rules)).toBeUndefined();
    expect(appRuleFor("vim", rules)).toBeUndefined();
  });
});

describe("editing the rule list", () => {
  const rules = [rule({ id: "a" }), rule({ id: "b" })];

  it("appends an enabled rule and refuses a bad pattern with its message", () => {
    const added = addIgnoreRule(rules, { kind: "pattern", match: "^tok_", label: "Tokens" }, "c");
    expect(added).toEqual({
      ok: true,
      value: [
        ...rules,
        { kind: "pattern", match: "^tok_", label: "Tokens", id: "c", enabled: true },
      ],
    });
    expect(addIgnoreRule(rules, { kind: "pattern", match: "(x)+", label: "" }, "d")).toEqual({
      ok: false,
      error: PATTERN_GROUP_MESSAGE,
    });
    expect(addIgnoreRule(rules, { kind: "app", match: "(x)+", label: "" }, "d").ok).toBe(true);
  });

  it("toggles and removes by id; an unknown id changes nothing", () => {
    expect(toggleIgnoreRule(rules, "b").map((r) => r.enabled)).toEqual([true, false]);
    expect(toggleIgnoreRule(rules, "zz")).toEqual(rules);
    expect(removeIgnoreRule(rules, "a").map((r) => r.id)).toEqual(["b"]);
    expect(removeIgnoreRule(rules, "zz")).toEqual(rules);
  });
});
