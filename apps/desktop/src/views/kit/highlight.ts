// Code colouring: the eighteen grammars the pages know, how a clip's language names one, the size
// past which nothing is coloured, and the cutting of coloured markup into well-formed lines.
import { CODE_LANGUAGES } from "./codeLanguages";
import type { Highlighter } from "./highlightEngine";

export { CODE_LANGUAGES, type CodeLanguage } from "./codeLanguages";

let engine: Highlighter | null = null;
let loading: Promise<void> | null = null;
const whenLoaded = new Set<() => void>();

/**
 * Loads the highlighter and its grammars, once. They are a large script no first frame needs:
 * code is shown plain until they are in, and coloured when they are.
 */
export function loadHighlighter(): Promise<void> {
  loading ??= import("./highlightEngine").then(
    (module) => {
      engine = module.highlighter();
      for (const listener of [...whenLoaded]) listener();
    },
    (error: unknown) => {
      // A later view may try again; until then its code stays plain.
      loading = null;
      throw error;
    },
  );
  return loading;
}

/** The highlighter is loaded: code is coloured from now on. */
export function highlighterLoaded(): boolean {
  return engine !== null;
}

/** Calls `listener` once the highlighter has loaded. */
export function subscribeHighlighter(listener: () => void): () => void {
  whenLoaded.add(listener);
  return () => whenLoaded.delete(listener);
}

/** The highlighter with every grammar registered; only once `loadHighlighter` has settled. */
export function grammars(): Highlighter {
  if (!engine) throw new Error("The code highlighter is not loaded yet.");
  return engine;
}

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
  return grammars().getLanguage(id) ? id : null;
}

/** Detection tries every grammar; past this many characters it reads only the start. */
export const DETECT_SAMPLE = 10_000;
/** In a text past the sample, the part every grammar reads to rank them. */
export const DETECT_GLANCE = 2_000;

const colour = (code: string, language: string) =>
  grammars().highlight(code, { language, ignoreIllegals: true }).value;

/**
 * The grammar of a text past the sample: every grammar reads a glance at its start, and the best
 * two of them the whole sample, which decides. Every grammar over the whole sample took longer
 * than colouring the text. Typing past the sample leaves it as it was, so the answer is kept for
 * the last sample read.
 */
let lastDetected: { sample: string; language: string | undefined } | null = null;
function detectLongText(code: string): string | undefined {
  const sample = code.slice(0, DETECT_SAMPLE);
  if (lastDetected?.sample === sample) return lastDetected.language;
  const glance = grammars().highlightAuto(code.slice(0, DETECT_GLANCE), LANGUAGE_IDS);
  const best = [glance.language, glance.secondBest?.language].filter(
    (id): id is string => id !== undefined,
  );
  const language = grammars().highlightAuto(sample, best.length > 0 ? best : LANGUAGE_IDS).language;
  lastDetected = { sample, language };
  return language;
}

/** Texts up to this size are coloured whole; longer ones block by block. */
export const BLOCK_FROM = 4_000;
/** A block ends at a line chosen by its text after at least this many lines, */
const BLOCK_MIN_LINES = 24;
/** and at the latest after this many. */
const BLOCK_MAX_LINES = 256;
/** How many lines after a block's end are read to see that nothing reaches across it. */
const JOIN_LINES = 6;

interface Block {
  markup: string;
  /** Its markup cut into lines, once asked for. */
  lines?: string[];
}

const BLOCKS_KEPT = 1_024;
const blocks = new Map<string, Block | null>();
/** How many blocks were coloured rather than found kept; the tests read it. */
export const blockColourings = { count: 0 };

/** Where the line after `from` ends, or the text's end. */
const lineEnd = (code: string, from: number) => {
  const at = code.indexOf("\n", from);
  return at === -1 ? code.length : at + 1;
};

/**
 * The markup of `code[start, end)` as colouring the whole text gives it, when the text after `end`
 * can be coloured anew; null when the grammar reads on across `end` (a comment, a string, a
 * heredoc still open). The block is coloured with the lines after it, as whole-text colouring
 * sees them: the cut holds when those lines come out as they do coloured alone.
 */
export function colourBlock(
  code: string,
  start: number,
  end: number,
  language: string,
): Block | null {
  let windowEnd = end;
  for (let line = 0; line < JOIN_LINES && windowEnd < code.length; line++) {
    windowEnd = lineEnd(code, windowEnd);
  }
  const head = code.slice(start, end);
  const next = code.slice(end, windowEnd);
  const key = `${language}\u0000${head.length}\u0000${head}${next}`;
  const held = blocks.get(key);
  if (held !== undefined) {
    blocks.delete(key);
    blocks.set(key, held);
    return held;
  }
  blockColourings.count += 1;
  const joined = colour(head + next, language);
  const after = next === "" ? "" : colour(next, language);
  const block = joined.endsWith(after)
    ? { markup: joined.slice(0, joined.length - after.length) }
    : null;
  blocks.set(key, block);
  if (blocks.size > BLOCKS_KEPT) blocks.delete(blocks.keys().next().value!);
  return block;
}

/**
 * The line feeds after which a block may end, chosen by the text of the line they end (a cheap
 * hash), so that typing in one line moves no other block's end.
 */
function blockEnds(code: string): number[] {
  const ends: number[] = [];
  let lines = 0;
  let hash = 0x811c9dc5;
  for (let at = 0; at < code.length; at++) {
    const unit = code.charCodeAt(at);
    if (unit !== 10) {
      hash = Math.imul(hash ^ unit, 0x01000193);
      continue;
    }
    lines += 1;
    if (lines >= BLOCK_MAX_LINES || (lines >= BLOCK_MIN_LINES && (hash & 31) === 0)) {
      ends.push(at + 1);
      lines = 0;
    }
    hash = 0x811c9dc5;
  }
  ends.push(code.length);
  return ends;
}

/**
 * The text coloured block by block, each block kept by its text, so that an edit colours again
 * only the block it falls in (and the one before, when it falls in the lines that one reads past
 * its end). Where the grammar reads on across a block's end, the block is coloured again together
 * with the blocks after it, twice as many each time.
 */
function colourInBlocks(code: string, language: string): Block[] {
  const ends = blockEnds(code);
  const parts: Block[] = [];
  let start = 0;
  let next = 0;
  while (start < code.length) {
    for (let span = 1; ; span *= 2) {
      const last = Math.min(next + span - 1, ends.length - 1);
      const end = ends[last]!;
      const block = colourBlock(code, start, end, language);
      if (block !== null) {
        parts.push(block);
        start = end;
        next = last + 1;
        break;
      }
    }
  }
  return parts;
}

function colourLong(code: string, language: string | null): Block[] | null {
  const found = language ?? (code.length > DETECT_SAMPLE ? detectLongText(code) : undefined);
  return found ? colourInBlocks(code, found) : null;
}

function detectAndColour(code: string): string {
  if (code.length <= DETECT_SAMPLE) return grammars().highlightAuto(code, LANGUAGE_IDS).value;
  const language = detectLongText(code);
  return language ? colour(code, language) : grammars().highlightAuto(code, LANGUAGE_IDS).value;
}

/** Coloured markup of a text, or null when it is shown plain. */
export type Highlighted = string | null;

const KEPT = 64;
const memo = new Map<string, Highlighted>();

/** The highlighter's escaped markup for the text, or null for plain text (so too before it loads). */
export function highlightCode(code: string, language: string | null | undefined): Highlighted {
  if (code.length > HIGHLIGHT_LIMIT || !engine) return null;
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
    const parts = code.length > BLOCK_FROM ? colourLong(code, resolved) : null;
    markup = parts
      ? parts.map((block) => block.markup).join("")
      : resolved
        ? colour(code, resolved)
        : detectAndColour(code);
  } catch {
    markup = null;
  }
  memo.set(key, markup);
  if (memo.size > KEPT) memo.delete(memo.keys().next().value!);
  return markup;
}

/**
 * The highlighted text cut into well-formed lines (see `splitHighlightedLines`), or null when it
 * is shown plain. A long text is cut block by block, each block's lines kept with it, so a
 * keystroke cuts only the block it changed.
 */
export function highlightLines(code: string, language: string | null | undefined): string[] | null {
  if (code.length > HIGHLIGHT_LIMIT || !engine) return null;
  const resolved = resolveLanguage(language);
  let parts: Block[] | null = null;
  if (code.length > BLOCK_FROM) {
    try {
      parts = colourLong(code, resolved);
    } catch {
      return null;
    }
  }
  if (parts === null) {
    const markup = highlightCode(code, language);
    return markup === null ? null : splitHighlightedLines(markup);
  }
  // Every block but the last ends just after a line feed at the top level, so its last line is
  // the start of the next block's first.
  const lines: string[] = [];
  for (const block of parts) {
    const cut = (block.lines ??= splitHighlightedLines(block.markup));
    if (lines.length > 0) lines[lines.length - 1] += cut[0]!;
    else lines.push(cut[0]!);
    for (let at = 1; at < cut.length; at++) lines.push(cut[at]!);
  }
  return lines;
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
