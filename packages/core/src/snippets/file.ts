// The "tarno.snippets" file: writing an export and reading one back, entry by entry.
import { lintSnippet } from "./lint";

export const SNIPPET_FILE_KIND = "tarno.snippets";
export const SNIPPET_FILE_VERSION = 1;
export const SNIPPET_IMPORT_LIMIT = 2000;
export const SNIPPET_CONTENT_LIMIT = 100_000;
export const SNIPPET_TITLE_LIMIT = 200;
export const UNTITLED_SNIPPET = "Untitled snippet";

export const NOT_JSON = "That file isn't valid JSON.";
export const NOT_A_SNIPPET_FILE = "That file isn't a Tarno snippet export.";
export const NEWER_VERSION = "That export was written by a newer version of Tarno.";

/** A snippet as the file carries it. */
export interface SnippetRecord {
  title: string;
  content: string;
  folder?: string;
  abbreviation?: string;
  aliases?: readonly string[];
  allowedApps?: readonly string[];
  variables?: Readonly<Record<string, string>>;
}

export interface SnippetFileProblem {
  index: number;
  title?: string;
  reason: string;
}

export interface ParsedSnippetFile {
  snippets: SnippetRecord[];
  problems: SnippetFileProblem[];
}

const trimmedList = (list: readonly string[] | undefined) =>
  (list ?? []).map((item) => item.trim()).filter((item) => item !== "");

/** An entry with its keys in file order, optional keys only when they have content. */
export function normalizeSnippetRecord(record: SnippetRecord): SnippetRecord {
  const out: SnippetRecord = {
    title: record.title.trim().slice(0, SNIPPET_TITLE_LIMIT) || UNTITLED_SNIPPET,
    content: record.content,
  };
  const folder = record.folder?.trim();
  if (folder) out.folder = folder;
  const abbreviation = record.abbreviation?.trim();
  if (abbreviation) out.abbreviation = abbreviation;
  const aliases = trimmedList(record.aliases);
  if (aliases.length > 0) out.aliases = aliases;
  const allowedApps = trimmedList(record.allowedApps);
  if (allowedApps.length > 0) out.allowedApps = allowedApps;
  const variables = Object.entries(record.variables ?? {}).filter(([name]) => name.trim() !== "");
  if (variables.length > 0) out.variables = Object.fromEntries(variables);
  return out;
}

export function exportSnippets(list: readonly SnippetRecord[], time: Date | string): string {
  const file = {
    kind: SNIPPET_FILE_KIND,
    version: SNIPPET_FILE_VERSION,
    exportedAt: typeof time === "string" ? time : time.toISOString(),
    snippets: list.map(normalizeSnippetRecord),
  };
  return JSON.stringify(file, null, 2);
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const nonBlankText = (value: unknown) =>
  typeof value === "string" && value.trim() !== "" ? value : undefined;
const textItems = (value: unknown) =>
  Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];

function textValues(value: unknown): Record<string, string> {
  if (!isRecord(value)) return {};
  return Object.fromEntries(
    Object.entries(value).filter(
      (entry): entry is [string, string] => typeof entry[1] === "string",
    ),
  );
}

/** Reads a snippet file; a file that cannot be read throws one of the three file sentences. */
export function parseSnippetFile(text: string): ParsedSnippetFile {
  let file: unknown;
  try {
    file = JSON.parse(text);
  } catch {
    throw new Error(NOT_JSON);
  }
  if (!isRecord(file) || file.kind !== SNIPPET_FILE_KIND || !Array.isArray(file.snippets)) {
    throw new Error(NOT_A_SNIPPET_FILE);
  }
  if (typeof file.version !== "number" || !(file.version <= SNIPPET_FILE_VERSION)) {
    throw new Error(NEWER_VERSION);
  }
  const entries: unknown[] = file.snippets;
  const snippets: SnippetRecord[] = [];
  const problems: SnippetFileProblem[] = [];
  for (const [i, entry] of entries.slice(0, SNIPPET_IMPORT_LIMIT).entries()) {
    const index = i + 1;
    const given = isRecord(entry) ? entry : {};
    const title = typeof given.title === "string" ? given.title.trim() : "";
    const named = title === "" ? {} : { title };
    const content = given.content;
    if (typeof content !== "string" || content.trim() === "") {
      problems.push({ index, ...named, reason: "It has no content." });
      continue;
    }
    if (content.length > SNIPPET_CONTENT_LIMIT) {
      problems.push({ index, ...named, reason: "Its content is too long to import." });
      continue;
    }
    const variables = textValues(given.variables);
    const record = normalizeSnippetRecord({
      title: title || (content.split("\n")[0] ?? "").trim().slice(0, SNIPPET_TITLE_LIMIT),
      content,
      folder: nonBlankText(given.folder),
      abbreviation: nonBlankText(given.abbreviation),
      aliases: textItems(given.aliases),
      allowedApps: textItems(given.allowedApps),
      variables,
    });
    snippets.push(record);
    const error = lintSnippet(content, record.variables ?? {}).find(
      (problem) => problem.severity === "error",
    );
    if (error) {
      problems.push({
        index,
        title: record.title,
        reason: `Imported, but its placeholders need fixing: ${error.message}`,
      });
    }
  }
  if (entries.length > SNIPPET_IMPORT_LIMIT) {
    problems.push({
      index: SNIPPET_IMPORT_LIMIT + 1,
      reason: `Only the first ${SNIPPET_IMPORT_LIMIT} snippets in the file were read.`,
    });
  }
  return { snippets, problems };
}
