// The user's ignore rules: globs for applications and link hosts, regular expressions for text.

import { err, ok, type Result } from "../shared/result";

export type IgnoreRuleKind = "app" | "domain" | "pattern";
export type IgnoreRuleAction = "ignore" | "sensitive" | "local-only" | "expire";

export interface IgnoreRule {
  readonly id: string;
  readonly label: string;
  /** A glob for app and domain rules, a regular expression for pattern rules. */
  readonly match: string;
  readonly kind: IgnoreRuleKind;
  readonly enabled: boolean;
  /** App rules only; absent means "ignore". */
  readonly action?: IgnoreRuleAction;
  readonly expireMinutes?: number;
}

export interface RuleInput {
  readonly content: string;
  readonly sourceApp?: string;
  /** The host of a link clip; other clips have none. */
  readonly domain?: string;
}

export const PATTERN_LENGTH_MESSAGE = "Ignore patterns must contain 1 to 256 characters.";
export const PATTERN_LOOKAROUND_MESSAGE =
  "Backreferences and lookarounds are not supported in ignore patterns.";
export const PATTERN_GROUP_MESSAGE = "Quantified groups are not supported in ignore patterns.";
/** What the settings form shows for any refused rule. */
export const IGNORE_FORM_ERROR =
  "That pattern is invalid or can take too long. Lookarounds, backreferences, and repeated groups are disabled.";

/** How much of a clip's text a pattern rule looks at. */
export const PATTERN_SCAN_LIMIT = 65_536;

/**
 * Whole-text glob match without regard to case: "*" is any run (dots and slashes too), "?" one
 * character. Linear in practice: a failed match backs up only to the last "*".
 */
export function globMatches(pattern: string, text: string): boolean {
  const p = Array.from(pattern.toLowerCase());
  const t = Array.from(text.toLowerCase());
  let pi = 0;
  let ti = 0;
  let star = -1;
  let resume = 0;
  while (ti < t.length) {
    if (pi < p.length && (p[pi] === "?" || (p[pi] !== "*" && p[pi] === t[ti]))) {
      pi += 1;
      ti += 1;
    } else if (pi < p.length && p[pi] === "*") {
      star = pi;
      resume = ti;
      pi += 1;
    } else if (star !== -1) {
      pi = star + 1;
      resume += 1;
      ti = resume;
    } else {
      return false;
    }
  }
  while (pi < p.length && p[pi] === "*") pi += 1;
  return pi === p.length;
}

/** Refuses patterns that may run away on long texts; answers the pattern compiled. */
function compilePattern(pattern: string): Result<RegExp> {
  if (pattern.length === 0 || pattern.length > 256) return err(PATTERN_LENGTH_MESSAGE);
  if (/\\[1-9]|\\k<|\(\?[=!<]/.test(pattern)) return err(PATTERN_LOOKAROUND_MESSAGE);
  if (/\([^)]*\)[+*{?]/.test(pattern)) return err(PATTERN_GROUP_MESSAGE);
  try {
    return ok(new RegExp(pattern));
  } catch (e) {
    return err(e instanceof Error ? e.message : String(e));
  }
}

/** Fails with the reason the pattern is refused. */
export function validateIgnorePattern(pattern: string): Result<void> {
  const compiled = compilePattern(pattern);
  return compiled.ok ? ok(undefined) : compiled;
}

const compiledPatterns = new Map<string, RegExp | null>();

/** Whether the pattern matches anywhere in the first 65,536 code units; a refused pattern never does. */
export function patternMatches(pattern: string, content: string): boolean {
  let re = compiledPatterns.get(pattern);
  if (re === undefined) {
    const compiled = compilePattern(pattern);
    re = compiled.ok ? compiled.value : null;
    if (compiledPatterns.size >= 256) compiledPatterns.clear();
    compiledPatterns.set(pattern, re);
  }
  return re !== null && re.test(content.slice(0, PATTERN_SCAN_LIMIT));
}

export function ruleMatches(rule: IgnoreRule, input: RuleInput): boolean {
  if (!rule.enabled) return false;
  switch (rule.kind) {
    case "app":
      return input.sourceApp !== undefined && globMatches(rule.match, input.sourceApp);
    case "domain":
      return input.domain !== undefined && globMatches(rule.match, input.domain);
    case "pattern":
      return patternMatches(rule.match, input.content);
    default:
      return false;
  }
}

/** The first enabled app rule for the application, whatever its action. */
export function appRuleFor(
  sourceApp: string | undefined,
  rules: readonly IgnoreRule[],
): IgnoreRule | undefined {
  if (sourceApp === undefined || sourceApp === "") return undefined;
  return rules.find((r) => r.enabled && r.kind === "app" && globMatches(r.match, sourceApp));
}

export type NewIgnoreRule = Omit<IgnoreRule, "id" | "enabled">;

/** The list with the rule appended, enabled, under the given id; a refused pattern fails. */
export function addIgnoreRule(
  rules: readonly IgnoreRule[],
  rule: NewIgnoreRule,
  id: string,
): Result<IgnoreRule[]> {
  if (rule.kind === "pattern") {
    const valid = validateIgnorePattern(rule.match);
    if (!valid.ok) return valid;
  }
  return ok([...rules, { ...rule, id, enabled: true }]);
}

/** Flips one rule; an unknown id leaves the list as it is. */
export function toggleIgnoreRule(rules: readonly IgnoreRule[], id: string): IgnoreRule[] {
  return rules.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r));
}

export function removeIgnoreRule(rules: readonly IgnoreRule[], id: string): IgnoreRule[] {
  return rules.filter((r) => r.id !== id);
}
