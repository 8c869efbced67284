// Code recognition: whether a text reads as source code, a shell command or tool output, and its language.

/** A shell command at the very start of a text (case-sensitive). */
export const SHELL_START =
  /^(?:sudo |ssh |scp |rsync |npm |pnpm |yarn |npx |git |curl |wget |cd |export \w+=|docker |kubectl |brew |apt(?:-get)? |pip3? |cargo |go |make )\S/;

/** A prompt line: PowerShell with a drive path, user@host with an optional path, or a bare $ or %. */
const SHELL_PROMPT = /^\s*(?:PS [A-Z]:\\[^>]*>\s*|[\w.-]+@[\w.-]+(?::[^\s$#%]*)?[$#%] |[$%] )\S/;

const SINGLE_LINE_SIGNALS: readonly RegExp[] = [
  /[{}();]\s*$/m,
  /\b(?:function|const|let|var|import|export|class|def|return|await|async|public|private|void|int|string)\b/,
  /=>/,
  /^\s*(?:#include|package|using|from\s+\w+\s+import)/m,
  /\$\(|`[^`]*`/,
];

const LINE_SIGNALS: readonly RegExp[] = [
  /[{};[(]\s*$/,
  /^\s*[+-]?\s*"[^"\n]+"\s*:/,
  /^\s*[}\])]/,
  /=>|->|::|[!=]==?|&&|\|\||[+\-*/%]=/,
  /^\s*(?:def|fn|func|function|class|struct|enum|interface|impl|import|package|module|namespace|using|public|private|protected|static|async|await|return|const|let|var|elif|end|#include)\b(?:[\s({:;]|$)/,
  /^\s*(?:if|else|for|while|switch|case|try|catch|except|with)\b.*[({:;=]/,
  /^\s*[\w$]+(?:\.[\w$]+)*\(.*\)\s*;?\s*$/,
  /^\s*[\w$.[\]]+\s*=\s*[^=\s]/,
  /^\s*<\/?[a-z][\w-]*(?:\s[^<>]*)?\/?>/i,
  /^\s*(?:SELECT|INSERT|UPDATE|DELETE|FROM|WHERE|JOIN|GROUP BY|ORDER BY|CREATE|ALTER|DROP)\b/,
  SHELL_START,
  /^#!|\$\(|\$\{\w+\}/,
  /^\s*(?:set|chmod|chown|mkdir|rm|cp|mv|ln|ls|cat|grep|sed|awk|find|tar|touch)\s+-\w/,
  /^\s*echo\s+["'$]/,
  SHELL_PROMPT,
  /^\s*\[[A-Z][A-Z0-9_-]*\]/,
  /^\s*> (?:Task :|@?[\w/.-]+@\d)/,
  /^\s+at [\w$.<>]+\s*\(/,
  /^\S+\.(?:tsx?|jsx?|swift|kt|rs|go|py|java|rb|php|c|cc|cpp|h|m|cs):\d+/,
  /^\s*(?:-->|= (?:note|help):|error(?:\[\w+\])?:|warning:)\s/,
  /^\s*(?:Compiling|Checking|Downloaded|Finished|Fresh|Updating|Locking|Adding)\s+[\w-]+ v\d/,
  /^\s*[›❯✖✔❌]\s/u,
  /^\s*(?:Get|Set|New|Remove|Add|Start|Stop|Restart|Test|Invoke|Import|Export|Select|Where|ForEach|Write|Out|Format|Measure|Sort|Copy|Move|Rename|Clear|Enable|Disable|Install|Uninstall|Update)-[A-Z]\w+/,
  /^\s*[\w.-]+(?:\.exe)?\s+\/[a-z][\w-]*\b/,
  /^\s*(?:\/\/|\/\*|\*\/)/,
  /^\s*[\w$]+\s*:\s*["'[{\d].*,\s*(?:\/\/.*)?$/,
];

function parsesAsJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

/** A pattern test where a line too long for the pattern engine's stack counts as no match. */
function safeTest(re: RegExp, text: string): boolean {
  try {
    return re.test(text);
  } catch (e) {
    if (e instanceof RangeError) return false;
    throw e;
  }
}

const matchesLineSignal = (line: string): boolean => LINE_SIGNALS.some((re) => safeTest(re, line));

function countSingleLineSignals(text: string): number {
  let count = 0;
  for (const re of SINGLE_LINE_SIGNALS) if (re.test(text)) count += 1;
  return count;
}

/** Lines with trailing white space removed and blank lines dropped. */
function codeLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trimEnd())
    .filter((line) => line !== "");
}

export function looksLikeCode(text: string): boolean {
  if (text.length < 3) return false;
  if (!text.includes("\n")) return countSingleLineSignals(text) >= 2;
  const lines = codeLines(text);
  if (/^\s*[[{]/.test(text) && parsesAsJson(text)) return true;
  if (lines.length > 0 && SHELL_PROMPT.test(lines[0] as string)) return true;
  const remaining = lines.filter((line) => !/^\s*#/.test(line));
  if (remaining.length === 0) return false;
  let matching = 0;
  for (const line of remaining) if (matchesLineSignal(line)) matching += 1;
  return matching >= 1 && matching >= 0.4 * remaining.length;
}

/** A weaker test: one signal of any kind is enough. */
export function looksLikeCodeLoosely(text: string): boolean {
  if (SHELL_START.test(text.trim())) return true;
  if (SINGLE_LINE_SIGNALS.some((re) => re.test(text))) return true;
  return codeLines(text).some(matchesLineSignal);
}

const LANGUAGE_RULES: readonly (readonly [string, (text: string) => boolean])[] = [
  ["Shell", (t) => /^#!.*\b(?:ba|z|fi)?sh\b/.test(t)],
  [
    "Shell",
    (t) =>
      /^\s*(?:sudo\s+|ssh\s+|npm\s+|npx\s+|pnpm\s+|yarn\s+|git\s+|curl\s+|wget\s+|docker\s+|kubectl\s+|brew\s+|cargo\s+|cd\s+|export\s+\w+=)/.test(
        withoutLeadingCommentLines(t),
      ),
  ],
  ["Python", (t) => /\b(?:def|import|print|self)\b/.test(t) && /:\s*$/m.test(t)],
  ["TypeScript", (t) => /\b(?:interface|type\s+\w+\s*=|:\s*\w+\[]?)/.test(t)],
  ["JavaScript", (t) => /\b(?:const|let|=>|function|console\.)\b/.test(t)],
  ["SQL", (t) => /^\s*(?:SELECT|INSERT|UPDATE|DELETE|CREATE TABLE)\b/i.test(t)],
  ["JSON", (t) => /^\s*[[{][\s\S]*[\]}]\s*$/.test(t) && parsesAsJson(t)],
  ["Rust", (t) => /\bfn\s+\w+|\blet\s+mut\b|use\s+std::/.test(t)],
  ["Go", (t) => /\bfunc\s+\w+\s*\(|package\s+main\b/.test(t)],
  ["Java", (t) => /\bpublic\s+static\s+void\s+main|System\.out\.println/.test(t)],
  ["C#", (t) => /\busing\s+System;|Console\.WriteLine/.test(t)],
  ["Kotlin", (t) => /\bfun\s+main\s*\(|\bval\s+\w+\s*=/.test(t)],
  ["Swift", (t) => /\bfunc\s+\w+\s*\(|\blet\s+\w+\s*:\s*\w+/.test(t)],
  ["PHP", (t) => /^\s*<\?php|\$\w+\s*=/.test(t)],
  ["Ruby", (t) => /\bputs\s+|\bend\s*$/m.test(t)],
  ["HTML", looksLikeHtml],
  ["CSS", (t) => /^[.#]?[\w-]+\s*\{[^}]+\}/m.test(t)],
  ["YAML", (t) => /^\s*(?:---\s+)?(?:[\w"'-]+\s*:|-\s)/m.test(t)],
];

function withoutLeadingCommentLines(text: string): string {
  const lines = text.split("\n");
  let i = 0;
  while (i < lines.length && /^\s*(?:#|$)/.test(lines[i] as string)) i += 1;
  return lines.slice(i).join("\n");
}

const DOCTYPE_OR_VOID = /<!doctype html|<(?:br|hr|img|input|meta|link)\b[^<>]*\/?>/i;
const OPEN_TAG = /<([a-z][\w-]*)\b[^<>]*>/gi;
const CLOSE_TAG = /<\/([a-z][\w-]*)\s*>/gi;

/**
 * A document type, a void tag, or an opening tag with a closing tag of the same name after it (names
 * compared without regard to case). Found in one pass over each kind of tag rather than by a
 * backreference search, which is quadratic on long texts with many unclosed tags.
 */
export function looksLikeHtml(text: string): boolean {
  if (DOCTYPE_OR_VOID.test(text)) return true;
  const lastCloseStart = new Map<string, number>();
  for (const m of text.matchAll(CLOSE_TAG))
    lastCloseStart.set((m[1] as string).toLowerCase(), m.index);
  if (lastCloseStart.size === 0) return false;
  for (const m of text.matchAll(OPEN_TAG)) {
    const end = m.index + m[0].length;
    for (const name of tagNameReadings((m[1] as string).toLowerCase())) {
      const start = lastCloseStart.get(name);
      if (start !== undefined && start >= end) return true;
    }
  }
  return false;
}

const isWordChar = (c: string | undefined): boolean => c !== undefined && /\w/.test(c);

/**
 * The names an opening tag can close as: every prefix of its name that ends at a word boundary
 * ("my-tag" also closes as "my"), the whole name only when it ends in a word character.
 */
function tagNameReadings(name: string): string[] {
  const out: string[] = [];
  for (let i = name.length; i >= 1; i -= 1) {
    const last = isWordChar(name[i - 1]);
    if (i === name.length ? last : last !== isWordChar(name[i])) out.push(name.slice(0, i));
  }
  return out;
}

export function detectCodeLanguage(text: string): string | undefined {
  for (const [language, test] of LANGUAGE_RULES) if (test(text)) return language;
  return undefined;
}
