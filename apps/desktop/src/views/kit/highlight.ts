// Code colouring: the eighteen grammars the pages know, how a clip's language names one, the size
// past which nothing is coloured, and the cutting of coloured markup into well-formed lines.
import hljs from "highlight.js/lib/core";
import bash from "highlight.js/lib/languages/bash";
import cpp from "highlight.js/lib/languages/cpp";
import csharp from "highlight.js/lib/languages/csharp";
import css from "highlight.js/lib/languages/css";
import go from "highlight.js/lib/languages/go";
import java from "highlight.js/lib/languages/java";
import javascript from "highlight.js/lib/languages/javascript";
import json from "highlight.js/lib/languages/json";
import kotlin from "highlight.js/lib/languages/kotlin";
import php from "highlight.js/lib/languages/php";
import python from "highlight.js/lib/languages/python";
import ruby from "highlight.js/lib/languages/ruby";
import rust from "highlight.js/lib/languages/rust";
import sql from "highlight.js/lib/languages/sql";
import swift from "highlight.js/lib/languages/swift";
import typescript from "highlight.js/lib/languages/typescript";
import xml from "highlight.js/lib/languages/xml";
import yaml from "highlight.js/lib/languages/yaml";
import { CODE_LANGUAGES } from "./codeLanguages";

export { CODE_LANGUAGES, type CodeLanguage } from "./codeLanguages";

const GRAMMARS = {
  bash,
  cpp,
  csharp,
  css,
  go,
  java,
  javascript,
  json,
  kotlin,
  php,
  python,
  ruby,
  rust,
  sql,
  swift,
  typescript,
  xml,
  yaml,
};
for (const [name, grammar] of Object.entries(GRAMMARS)) hljs.registerLanguage(name, grammar);

const EXTRA_NAMES: Readonly<Record<string, string>> = {
  shell: "bash",
  html: "xml",
  "c#": "csharp",
  "c++": "cpp",
};

const LANGUAGE_IDS = CODE_LANGUAGES.map((language) => language.id);

/** Texts longer than this are shown plain: colouring them would hold the page too long. */
export const HIGHLIGHT_LIMIT = 100_000;

/** The grammar a clip's language names (a detected label or a chosen id), or null. */
export function resolveLanguage(language: string | null | undefined): string | null {
  if (!language) return null;
  const name = language.trim().toLowerCase();
  if (name === "") return null;
  const id = EXTRA_NAMES[name] ?? name;
  return hljs.getLanguage(id) ? id : null;
}

/** Detection tries every grammar; past this many characters it reads only the start. */
export const DETECT_SAMPLE = 10_000;
/** In a text past the sample, the part every grammar reads to rank them. */
export const DETECT_GLANCE = 2_000;

const colour = (code: string, language: string) =>
  hljs.highlight(code, { language, ignoreIllegals: true }).value;

/**
 * The grammar of a text past the sample: every grammar reads a glance at its start, and the best
 * two of them the whole sample, which decides. Every grammar over the whole sample took longer
 * than colouring the text.
 */
function detectLongText(code: string): string | undefined {
  const glance = hljs.highlightAuto(code.slice(0, DETECT_GLANCE), LANGUAGE_IDS);
  const best = [glance.language, glance.secondBest?.language].filter(
    (id): id is string => id !== undefined,
  );
  return hljs.highlightAuto(code.slice(0, DETECT_SAMPLE), best.length > 0 ? best : LANGUAGE_IDS)
    .language;
}

function detectAndColour(code: string): string {
  if (code.length <= DETECT_SAMPLE) return hljs.highlightAuto(code, LANGUAGE_IDS).value;
  const language = detectLongText(code);
  return language ? colour(code, language) : hljs.highlightAuto(code, LANGUAGE_IDS).value;
}

/** Coloured markup of a text, or null when it is shown plain. */
export type Highlighted = string | null;

const KEPT = 64;
const memo = new Map<string, Highlighted>();

/** The highlighter's escaped markup for the text, or null for plain text. */
export function highlightCode(code: string, language: string | null | undefined): Highlighted {
  if (code.length > HIGHLIGHT_LIMIT) return null;
  const resolved = resolveLanguage(language);
  const key = `${resolved ?? ""}\u0000${code}`;
  const held = memo.get(key);
  if (held !== undefined) {
    memo.delete(key);
    memo.set(key, held);
    return held;
  }
  let markup: Highlighted;
  try {
    markup = resolved ? colour(code, resolved) : detectAndColour(code);
  } catch {
    markup = null;
  }
  memo.set(key, markup);
  if (memo.size > KEPT) memo.delete(memo.keys().next().value!);
  return markup;
}

/** The gutter's width in character widths: the digits of the line count. */
export function gutterWidth(code: string): number {
  let lines = 1;
  for (let at = code.indexOf("\n"); at !== -1; at = code.indexOf("\n", at + 1)) lines += 1;
  return String(lines).length;
}

const CUT = /<span[^>]*>|<\/span>|\n/g;

/**
 * The markup cut at its line feeds into lines that each stand alone: spans open at a line's end
 * are closed there and opened again at the start of the next, so a comment keeps its colour on
 * every line it spans.
 */
export function splitHighlightedLines(markup: string): string[] {
  const lines: string[] = [];
  const open: string[] = [];
  let line = "";
  let last = 0;
  for (const match of markup.matchAll(CUT)) {
    line += markup.slice(last, match.index);
    last = match.index + match[0].length;
    const piece = match[0];
    if (piece === "\n") {
      lines.push(line + "</span>".repeat(open.length));
      line = open.join("");
    } else if (piece === "</span>") {
      open.pop();
      line += piece;
    } else {
      open.push(piece);
      line += piece;
    }
  }
  lines.push(line + markup.slice(last));
  return lines;
}
