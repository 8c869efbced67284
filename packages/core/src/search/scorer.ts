// The keyword scorer: every query term must be found in a clip; found terms earn points by the
// field they were found in and by how (as typed, as an abbreviation's other form, or corrected),
// and the hit carries highlight ranges and the evidence its card explains.
import { aliasesOf } from "./aliases";
import {
  endsWord,
  foldForSearch,
  hasAsciiDigit,
  parseSearchTerms,
  splitWords,
  startsWord,
  type SearchTerm,
} from "./fold";

export type EvidenceField =
  | "title"
  | "preview"
  | "body"
  | "ocr"
  | "topic"
  | "source"
  | "device"
  | "collection"
  | "date"
  | "semantic";

export type EvidenceKind = "exact" | "alias" | "fuzzy" | "vector";

export interface Evidence {
  field: EvidenceField;
  kind: EvidenceKind;
  detail?: string;
}

export interface Highlight {
  field: "title" | "preview";
  start: number;
  end: number;
}

export interface SearchHit {
  id: string;
  score: number;
  highlights: Highlight[];
  evidence: Evidence[];
  /** Present only on hits found by meaning alone. */
  semantic?: true;
  similarity?: number;
}

/** What the scorer reads of a clip. */
export interface SearchDoc {
  id: string;
  title: string;
  preview: string;
  type: string;
  pinned: boolean;
  collectionIds: readonly string[];
  collectionNames: readonly string[];
  body: string;
  ocrText: string;
  topics: readonly string[];
  searchText: string;
  aiText: string;
  sourceApp?: string;
  deviceName?: string;
  createdAt?: string;
}

export interface ScorerOptions {
  types?: readonly string[];
  pinned?: boolean;
  collectionId?: string;
  sourceApp?: string;
  deviceName?: string;
  after?: string;
  before?: string;
  limit?: number;
  keywordOnly?: boolean;
  fuzzy?: boolean;
}

const EXACT = 1;
const ALIAS = 0.6;
const FUZZY = 0.3;
const WORD_START_BONUS = 2;
const SNIPPET_WIDTH = 44;

type ScoredField = Exclude<EvidenceField, "date" | "semantic">;

interface PreparedField {
  field: ScoredField;
  weight: number;
  /** Each text scored on its own: the folded form searched, the original for snippets. */
  texts: { folded: string; original: string }[];
}

interface PreparedDoc {
  fields: PreparedField[];
  words: string[];
}

const prepared = new WeakMap<SearchDoc, PreparedDoc>();

function prepare(doc: SearchDoc): PreparedDoc {
  const cached = prepared.get(doc);
  if (cached) return cached;
  const texts = (...values: (string | undefined)[]) =>
    values
      .filter((value): value is string => typeof value === "string" && value !== "")
      .map((original) => ({ folded: foldForSearch(original), original }));
  const fields: PreparedField[] = [
    { field: "title", weight: 3, texts: texts(doc.title) },
    { field: "preview", weight: 1, texts: texts(doc.preview) },
    { field: "body", weight: 0.6, texts: texts(doc.body) },
    { field: "ocr", weight: 0.9, texts: texts(doc.ocrText) },
    { field: "topic", weight: 1.2, texts: texts(...doc.topics, doc.aiText, doc.searchText) },
    { field: "source", weight: 0.8, texts: texts(doc.sourceApp) },
    { field: "device", weight: 0.8, texts: texts(doc.deviceName) },
    { field: "collection", weight: 0.8, texts: texts(...doc.collectionNames) },
  ];
  const seen = new Set<string>();
  const words: string[] = [];
  for (const text of [
    doc.title,
    doc.preview,
    doc.body,
    doc.ocrText,
    doc.aiText,
    doc.searchText,
    ...doc.topics,
  ]) {
    if (!text) continue;
    for (const word of splitWords(foldForSearch(text))) {
      if (!seen.has(word)) {
        seen.add(word);
        words.push(word);
      }
    }
  }
  const made = { fields, words };
  prepared.set(doc, made);
  return made;
}

interface TermMatch {
  score: number;
  /** Some occurrence is a whole word, not part of a longer one. */
  whole: boolean;
  highlights: Highlight[];
  evidence: Evidence[];
}

/** A short excerpt of `text` around [start, end), whitespace collapsed, with "…" where cut. */
export function evidenceSnippet(text: string, start: number, end: number): string {
  const collapsed = text.replace(/\s+/g, " ");
  if (collapsed.length <= SNIPPET_WIDTH) return collapsed;
  const mapped = (at: number) => text.slice(0, at).replace(/\s+/g, " ").length;
  const from = mapped(start);
  const to = mapped(end);
  const m = Math.min(SNIPPET_WIDTH, Math.max(1, to - from));
  let windowStart = Math.max(0, from - Math.floor((SNIPPET_WIDTH - m) / 3));
  const windowEnd = Math.min(collapsed.length, windowStart + SNIPPET_WIDTH);
  windowStart = Math.max(0, windowEnd - SNIPPET_WIDTH);
  const excerpt = collapsed.slice(windowStart, windowEnd).trim();
  return `${windowStart > 0 ? "…" : ""}${excerpt}${windowEnd < collapsed.length ? "…" : ""}`;
}

function matchNeedle(
  doc: PreparedDoc,
  needle: string,
  multiplier: number,
  kind: EvidenceKind,
  detail: string | undefined,
): TermMatch | null {
  let score = 0;
  let whole = false;
  const highlights: Highlight[] = [];
  const evidence: Evidence[] = [];
  for (const { field, weight, texts } of doc.fields) {
    for (const { folded, original } of texts) {
      let first = -1;
      for (
        let at = folded.indexOf(needle);
        at !== -1;
        at = folded.indexOf(needle, at + needle.length)
      ) {
        if (first === -1) first = at;
        const start = startsWord(folded, at);
        if (start && endsWord(folded, at + needle.length)) whole = true;
        score += (weight + (start ? WORD_START_BONUS : 0)) * multiplier;
        if (field === "title" || field === "preview") {
          highlights.push({ field, start: at, end: at + needle.length });
        }
      }
      if (first === -1) continue;
      if (field === "title" || field === "preview") {
        evidence.push(detail === undefined ? { field, kind } : { field, kind, detail });
      } else {
        // Folding keeps lengths for nearly every text; then the excerpt shows the original.
        const source = original.length === folded.length ? original : folded;
        const shown = detail ?? evidenceSnippet(source, first, first + needle.length);
        evidence.push({ field, kind, detail: shown });
      }
    }
  }
  return score > 0 ? { score, whole, highlights, evidence } : null;
}

// Three rows of the distance table, reused by every call; grown when a word is longer.
let rows = [new Int32Array(64), new Int32Array(64), new Int32Array(64)];

/**
 * Optimal string alignment distance over UTF-16 units; gives up with budget + 1 as soon as the
 * lengths or a whole row show the budget cannot be kept.
 */
export function osaDistance(a: string, b: string, budget: number): number {
  if (Math.abs(a.length - b.length) > budget) return budget + 1;
  const n = b.length;
  if (rows[0]!.length <= n) rows = rows.map(() => new Int32Array(n + 1));
  let [before, previous, current] = rows as [Int32Array, Int32Array, Int32Array];
  for (let j = 0; j <= n; j += 1) previous[j] = j;
  for (let i = 1; i <= a.length; i += 1) {
    current[0] = i;
    let rowMin = i;
    const ai = a.charCodeAt(i - 1);
    for (let j = 1; j <= n; j += 1) {
      const bj = b.charCodeAt(j - 1);
      let value = Math.min(
        previous[j]! + 1,
        current[j - 1]! + 1,
        previous[j - 1]! + (ai === bj ? 0 : 1),
      );
      if (i > 1 && j > 1 && ai === b.charCodeAt(j - 2) && a.charCodeAt(i - 2) === bj) {
        value = Math.min(value, before[j - 2]! + 1);
      }
      current[j] = value;
      if (value < rowMin) rowMin = value;
    }
    if (rowMin > budget) return budget + 1;
    [before, previous, current] = [previous, current, before];
  }
  return Math.min(previous[n]!, budget + 1);
}

function fuzzyBudget(term: string): number {
  if (term.length < 4) return 0;
  return term.length < 8 ? 1 : 2;
}

/** Distances of one term to the words met so far: docs share most of their words. */
type Distances = Map<string, number>;

function closestWord(
  doc: PreparedDoc,
  term: string,
  budget: number,
  known: Distances,
): string | undefined {
  let best: string | undefined;
  let bestDistance = budget + 1;
  for (const word of doc.words) {
    let distance = known.get(word);
    if (distance === undefined) {
      distance = hasAsciiDigit(word) ? budget + 1 : osaDistance(term, word, budget);
      known.set(word, distance);
    }
    if (distance < bestDistance) {
      best = word;
      bestDistance = distance;
      if (distance <= 1) break;
    }
  }
  return best;
}

function matchTerm(
  doc: PreparedDoc,
  term: SearchTerm,
  fuzzy: boolean,
  known: Distances,
): TermMatch | null {
  const exact = matchNeedle(doc, term.text, EXACT, "exact", undefined);
  if (exact || !fuzzy || term.literal) return exact;
  // The first alias written as a word of its own wins (pwd over the pw inside it), else the first found.
  let aliased: TermMatch | null = null;
  for (const alias of aliasesOf(term.text)) {
    const found = matchNeedle(doc, alias, ALIAS, "alias", alias);
    if (found?.whole) return found;
    aliased ??= found;
  }
  if (aliased) return aliased;
  const budget = fuzzyBudget(term.text);
  if (budget === 0 || hasAsciiDigit(term.text)) return null;
  const word = closestWord(doc, term.text, budget, known);
  return word === undefined ? null : matchNeedle(doc, word, FUZZY, "fuzzy", word);
}

/** The filters every search path applies before scoring. */
export function passesSearchFilters(doc: SearchDoc, options: ScorerOptions): boolean {
  if (options.types && options.types.length > 0 && !options.types.includes(doc.type)) return false;
  if (options.pinned && !doc.pinned) return false;
  if (options.collectionId !== undefined && !doc.collectionIds.includes(options.collectionId)) {
    return false;
  }
  if (options.sourceApp !== undefined && doc.sourceApp !== options.sourceApp) return false;
  if (options.deviceName !== undefined && doc.deviceName !== options.deviceName) return false;
  if (
    options.after !== undefined &&
    (doc.createdAt === undefined || doc.createdAt < options.after)
  ) {
    return false;
  }
  if (
    options.before !== undefined &&
    (doc.createdAt === undefined || doc.createdAt >= options.before)
  ) {
    return false;
  }
  return true;
}

function mergeRanges(ranges: readonly Highlight[]): Highlight[] {
  const sorted = [...ranges].sort((a, b) => a.start - b.start);
  const merged: Highlight[] = [];
  for (const range of sorted) {
    const last = merged[merged.length - 1];
    if (last && range.start <= last.end) last.end = Math.max(last.end, range.end);
    else merged.push({ ...range });
  }
  return merged;
}

function withoutRepeats(evidence: readonly Evidence[]): Evidence[] {
  const seen = new Set<string>();
  return evidence.filter((entry) => {
    const key = `${entry.field}\u0000${entry.kind}\u0000${entry.detail ?? "\u0001"}`;
    if (seen.has(key)) return false;
    seen.add(key);
    return true;
  });
}

/** Scores the docs that pass the filters; highest first, equal scores in input order. */
export function rankKeywordHits(
  docs: readonly SearchDoc[],
  query: string,
  options: ScorerOptions = {},
): SearchHit[] {
  const terms = parseSearchTerms(query);
  const window = options.after !== undefined || options.before !== undefined;
  const fuzzy = options.keywordOnly !== true && options.fuzzy !== false;
  const dated: Evidence[] = window ? [{ field: "date", kind: "exact" }] : [];
  const hits: SearchHit[] = [];
  const distances = terms.map((): Distances => new Map());
  for (const doc of docs) {
    if (!passesSearchFilters(doc, options)) continue;
    if (terms.length === 0) {
      hits.push({ id: doc.id, score: doc.pinned ? 1 : 0, highlights: [], evidence: [...dated] });
      continue;
    }
    const ready = prepare(doc);
    let score = 0;
    const ranges: Highlight[] = [];
    const evidence: Evidence[] = [];
    let missed = false;
    for (const [at, term] of terms.entries()) {
      const found = matchTerm(ready, term, fuzzy, distances[at]!);
      if (!found) {
        missed = true;
        break;
      }
      score += found.score;
      ranges.push(...found.highlights);
      evidence.push(...found.evidence);
    }
    if (missed) continue;
    const highlights = [
      ...mergeRanges(ranges.filter((range) => range.field === "title")),
      ...mergeRanges(ranges.filter((range) => range.field === "preview")),
    ];
    hits.push({ id: doc.id, score, highlights, evidence: withoutRepeats([...evidence, ...dated]) });
  }
  const ranked = hits
    .map((hit, order) => ({ hit, order }))
    .sort((a, b) => b.hit.score - a.hit.score || a.order - b.order)
    .map(({ hit }) => hit);
  return options.limit === undefined ? ranked : ranked.slice(0, Math.max(0, options.limit));
}

function quoted(detail: string): string {
  const text = detail.replace(/\s+/g, " ").trim();
  return `“${text.length > 48 ? `${text.slice(0, 47)}…` : text}”`;
}

function sentenceFor(entry: Evidence): string | undefined {
  const { field, detail } = entry;
  switch (field) {
    case "ocr":
      return detail ? `Matched text in the image: ${quoted(detail)}` : "Matched text in the image";
    case "topic":
      return detail ? `Matched the topic ${quoted(detail)}` : "Matched an inferred topic";
    case "source":
      return detail ? `Copied from ${detail}` : "Matched the source app";
    case "device":
      return detail ? `Captured on ${detail}` : "Matched the device";
    case "collection":
      return detail ? `Filed under ${detail}` : "Matched a collection";
    case "body":
      return "Matched text inside the clip";
    case "date":
      return "Captured in the time window you asked for";
    case "title":
    case "preview":
      return "Matched the words you typed";
    default:
      return undefined;
  }
}

/** The card's sentences for a hit's evidence: meaning first, then corrections, then fields. */
export function explainEvidence(evidence: readonly Evidence[]): string[] {
  const sentences: string[] = [];
  const add = (sentence: string | undefined) => {
    if (sentence !== undefined && !sentences.includes(sentence)) sentences.push(sentence);
  };
  if (evidence.some((entry) => entry.kind === "vector")) {
    add("Similar meaning, even though none of your words appear in it");
  }
  const corrected = (entry: Evidence) =>
    (entry.kind === "fuzzy" || entry.kind === "alias") && entry.detail !== undefined;
  for (const entry of evidence) {
    if (entry.kind === "fuzzy" && entry.detail !== undefined) {
      add(`Corrected to ${quoted(entry.detail)}`);
    } else if (entry.kind === "alias" && entry.detail !== undefined) {
      add(`Matched the abbreviation ${quoted(entry.detail)}`);
    }
  }
  for (const entry of evidence) {
    if (entry.kind === "vector" || corrected(entry)) continue;
    add(sentenceFor(entry));
  }
  return sentences;
}
