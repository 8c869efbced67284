// The placeholder language of snippets: tokens, built-in names, the insertion catalogue and the
// fill-in fields a text asks for.
import type { ClipMeta, ClipType } from "../clip/types";

export const BUILT_IN_PLACEHOLDERS = [
  "date",
  "time",
  "datetime",
  "clipboard",
  "uuid",
  "cursor",
  "variable",
  "input",
] as const;
export type BuiltInPlaceholder = (typeof BUILT_IN_PLACEHOLDERS)[number];

export interface PlaceholderEntry {
  readonly name: BuiltInPlaceholder;
  readonly token: string;
  readonly label: string;
}

/** The insertion buttons and suggestions, in the order they are offered. */
export const PLACEHOLDER_CATALOGUE: readonly PlaceholderEntry[] = [
  { name: "cursor", token: "{{cursor}}", label: "Cursor" },
  { name: "clipboard", token: "{{clipboard}}", label: "Clipboard" },
  { name: "date", token: "{{date}}", label: "Date" },
  { name: "time", token: "{{time}}", label: "Time" },
  { name: "datetime", token: "{{datetime}}", label: "Date & time" },
  { name: "uuid", token: "{{uuid}}", label: "UUID" },
  { name: "input", token: "{{input:Name}}", label: "Fill-in field" },
  { name: "variable", token: "{{variable:name}}", label: "Variable" },
];

export interface PlaceholderToken {
  /** The token as written. */
  readonly raw: string;
  /** The name as written; compare built-in names through `builtIn`. */
  readonly name: string;
  /** The lower-case name when it is built in, else null. */
  readonly builtIn: BuiltInPlaceholder | null;
  /** The text after ":", untrimmed; null when the token has none. */
  readonly argument: string | null;
  readonly start: number;
  readonly end: number;
}

export interface SnippetField {
  readonly label: string;
  readonly default?: string;
}

const TOKEN = /\{\{ *([A-Za-z][A-Za-z0-9_-]*) *(?::([^}]*))?\}\}/g;
const BUILT_IN = new Set<string>(BUILT_IN_PLACEHOLDERS);

function builtInOf(name: string): BuiltInPlaceholder | null {
  const lower = name.toLowerCase();
  return BUILT_IN.has(lower) ? (lower as BuiltInPlaceholder) : null;
}

/** Every token of a text, left to right. */
export function placeholderTokens(text: string): PlaceholderToken[] {
  const out: PlaceholderToken[] = [];
  for (const match of text.matchAll(TOKEN)) {
    const name = match[1]!;
    out.push({
      raw: match[0],
      name,
      builtIn: builtInOf(name),
      argument: match[2] ?? null,
      start: match.index,
      end: match.index + match[0].length,
    });
  }
  return out;
}

/** The field a token asks for, or null when it asks for none. */
export function fieldOf(token: PlaceholderToken): SnippetField | null {
  if (token.builtIn === "input") {
    if (token.argument === null) return null;
    const eq = token.argument.indexOf("=");
    const label = (eq < 0 ? token.argument : token.argument.slice(0, eq)).trim();
    if (label === "") return null;
    const fallback = eq < 0 ? "" : token.argument.slice(eq + 1).trim();
    return fallback === "" ? { label } : { label, default: fallback };
  }
  if (token.builtIn === null && token.argument === null) return { label: token.name };
  return null;
}

/** The fields of a text, the first occurrence of each label. */
export function snippetFields(text: string): SnippetField[] {
  const seen = new Set<string>();
  const out: SnippetField[] = [];
  for (const token of placeholderTokens(text)) {
    const field = fieldOf(token);
    if (!field || seen.has(field.label)) continue;
    seen.add(field.label);
    out.push(field);
  }
  return out;
}

export function snippetFieldLabels(text: string): string[] {
  return snippetFields(text).map((field) => field.label);
}

/** Built-in names in the order of first use, each once. */
export function builtInPlaceholdersUsed(text: string): BuiltInPlaceholder[] {
  const out = new Set<BuiltInPlaceholder>();
  for (const token of placeholderTokens(text)) if (token.builtIn) out.add(token.builtIn);
  return [...out];
}

/** A built-in token, or a token that asks for a field. */
export function hasPlaceholders(text: string): boolean {
  return placeholderTokens(text).some((token) => token.builtIn !== null || fieldOf(token) !== null);
}

/** Text and code clips with snippet data, and text clips whose text holds placeholders. */
export function isTemplate(clip: { type: ClipType; meta: ClipMeta }, text: string): boolean {
  if (clip.type !== "text" && clip.type !== "code") return false;
  if (clip.meta.snippet !== undefined) return true;
  return clip.type === "text" && hasPlaceholders(text);
}
