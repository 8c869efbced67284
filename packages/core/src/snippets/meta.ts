// Snippet settings as the editors keep them: normalised, compared and summarised.
import type { SnippetMeta } from "../clip/types";

type Mutable<T> = { -readonly [K in keyof T]: T[K] };

export function normalizeSnippetMeta(meta: SnippetMeta | undefined): SnippetMeta {
  const out: Mutable<SnippetMeta> = {};
  const folder = meta?.folder?.trim();
  if (folder) out.folder = folder;
  const abbreviation = meta?.abbreviation?.trim();
  if (abbreviation) out.abbreviation = abbreviation;
  const aliases = (meta?.aliases ?? []).map((a) => a.trim()).filter((a) => a !== "");
  if (aliases.length > 0) out.aliases = aliases;
  const apps = (meta?.allowedApps ?? []).map((a) => a.trim()).filter((a) => a !== "");
  if (apps.length > 0) out.allowedApps = apps;
  const variables: Record<string, string> = {};
  for (const [name, value] of Object.entries(meta?.variables ?? {})) {
    const key = name.trim();
    if (key !== "") variables[key] = value;
  }
  if (Object.keys(variables).length > 0) out.variables = variables;
  return out;
}

export function sameSnippetMeta(a: SnippetMeta | undefined, b: SnippetMeta | undefined): boolean {
  const left = normalizeSnippetMeta(a);
  const right = normalizeSnippetMeta(b);
  const list = (value: readonly string[] | undefined) => JSON.stringify(value ?? []);
  return (
    left.folder === right.folder &&
    left.abbreviation === right.abbreviation &&
    list(left.aliases) === list(right.aliases) &&
    list(left.allowedApps) === list(right.allowedApps) &&
    JSON.stringify(left.variables ?? {}) === JSON.stringify(right.variables ?? {})
  );
}

export function hasSnippetSettings(meta: SnippetMeta | undefined): boolean {
  return Object.keys(normalizeSnippetMeta(meta)).length > 0;
}

const counted = (n: number, noun: string) => `${n} ${noun}${n === 1 ? "" : "s"}`;

export function snippetSummary(meta: SnippetMeta | undefined): string {
  const m = normalizeSnippetMeta(meta);
  const parts = [
    m.abbreviation,
    m.folder,
    m.allowedApps ? counted(m.allowedApps.length, "app") : undefined,
    m.variables ? counted(Object.keys(m.variables).length, "variable") : undefined,
  ].filter((part): part is string => part !== undefined);
  return parts.length > 0 ? parts.join(" · ") : "Nothing set";
}
