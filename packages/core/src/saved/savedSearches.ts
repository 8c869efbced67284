// Saved searches: a query with the library's view filters under a name, kept in the settings
// record's `savedSearches`. Every change is a pure function over the list.
import { err, ok, type Result } from "../shared/result";

export type DateFilter = "any" | "today" | "yesterday" | "week" | "month";
export type SensitiveFilter = "any" | "yes" | "no";

export interface SavedSearchFilters {
  readonly date: DateFilter;
  readonly device: string;
  readonly app: string;
  readonly collection?: string;
  readonly sensitive: SensitiveFilter;
  readonly expiring: boolean;
  readonly unsynced: boolean;
}

export interface SavedSearch {
  readonly id: string;
  readonly name: string;
  readonly query: string;
  readonly filters: SavedSearchFilters;
  readonly pinned: boolean;
  readonly order?: number;
  readonly createdAt?: string;
}

export const DATE_FILTERS: readonly DateFilter[] = ["any", "today", "yesterday", "week", "month"];
const SENSITIVE_FILTERS: readonly SensitiveFilter[] = ["any", "yes", "no"];

export const DEFAULT_SAVED_SEARCH_FILTERS: SavedSearchFilters = {
  date: "any",
  device: "",
  app: "",
  sensitive: "any",
  expiring: false,
  unsynced: false,
};

export const SAVED_SEARCH_EXPORT_KIND = "tarno.saved-searches";
export const SAVED_SEARCH_EXPORT_VERSION = 1;
export const SAVED_SEARCH_IMPORT_LIMIT = 500;
export const NAME_LIMIT = 60;

export const IMPORT_NOT_JSON = "That file isn't valid JSON.";
export const IMPORT_WRONG_KIND = "That file isn't a Tarno saved-search export.";
export const IMPORT_TOO_NEW = "That export was written by a newer version of Tarno.";
export const IMPORT_FAILED = "That file couldn't be imported.";

const DAY = 86_400_000;

/** Trimmed, whitespace runs collapsed, at most 60 characters (never half a surrogate pair). */
export function normalizeSavedSearchName(name: string): string {
  const collapsed = name.replace(/\s+/g, " ").trim();
  return Array.from(collapsed).slice(0, NAME_LIMIT).join("").trim();
}

/** The window a date filter keeps: calendar days in local time, or the last 7 / 30 days. */
export function dateFilterRange(
  date: DateFilter,
  now: Date = new Date(),
): { after?: string; before?: string } {
  const midnight = new Date(now);
  midnight.setHours(0, 0, 0, 0);
  switch (date) {
    case "today":
      return { after: midnight.toISOString() };
    case "yesterday": {
      const start = new Date(midnight);
      start.setDate(start.getDate() - 1);
      return { after: start.toISOString(), before: midnight.toISOString() };
    }
    case "week":
      return { after: new Date(now.getTime() - 7 * DAY).toISOString() };
    case "month":
      return { after: new Date(now.getTime() - 30 * DAY).toISOString() };
    default:
      return {};
  }
}

export function sortSavedSearches(list: readonly SavedSearch[]): SavedSearch[] {
  const last = Number.MAX_SAFE_INTEGER;
  return [...list].sort(
    (a, b) =>
      Number(b.pinned) - Number(a.pinned) ||
      (a.order ?? last) - (b.order ?? last) ||
      compareStrings(a.createdAt ?? "", b.createdAt ?? "") ||
      a.name.localeCompare(b.name),
  );
}

function compareStrings(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function renumberSavedSearches(list: readonly SavedSearch[]): SavedSearch[] {
  return list.map((search, order) => (search.order === order ? search : { ...search, order }));
}

function tidy(list: readonly SavedSearch[]): SavedSearch[] {
  return renumberSavedSearches(sortSavedSearches(list));
}

export function newSavedSearch(input: {
  id: string;
  name: string;
  query: string;
  filters: SavedSearchFilters;
  now?: Date;
}): SavedSearch {
  return {
    id: input.id,
    name: normalizeSavedSearchName(input.name),
    query: input.query,
    filters: { ...input.filters },
    pinned: false,
    createdAt: (input.now ?? new Date()).toISOString(),
  };
}

export function addSavedSearch(list: readonly SavedSearch[], search: SavedSearch): SavedSearch[] {
  return tidy([...list, search]);
}

export function removeSavedSearch(list: readonly SavedSearch[], id: string): SavedSearch[] {
  return tidy(list.filter((search) => search.id !== id));
}

export function toggleSavedSearchPin(list: readonly SavedSearch[], id: string): SavedSearch[] {
  return tidy(list.map((s) => (s.id === id ? { ...s, pinned: !s.pinned } : s)));
}

export function renameSavedSearch(
  list: readonly SavedSearch[],
  id: string,
  name: string,
): SavedSearch[] {
  const normalized = normalizeSavedSearchName(name);
  if (normalized === "") return [...list];
  return list.map((search) => (search.id === id ? { ...search, name: normalized } : search));
}

/** Moves a search to a place within its own group (pinned or not); the groups never mix. */
export function moveSavedSearch(
  list: readonly SavedSearch[],
  id: string,
  index: number,
): SavedSearch[] {
  const sorted = sortSavedSearches(list);
  const moving = sorted.find((search) => search.id === id);
  if (!moving) return sorted;
  const pinned = sorted.filter((search) => search.pinned);
  const unpinned = sorted.filter((search) => !search.pinned);
  const group = moving.pinned ? pinned : unpinned;
  const from = group.indexOf(moving);
  const to = Math.min(
    Math.max(0, Math.trunc(Number.isFinite(index) ? index : 0)),
    group.length - 1,
  );
  if (from !== to) {
    group.splice(from, 1);
    group.splice(to, 0, moving);
  }
  return renumberSavedSearches([...pinned, ...unpinned]);
}

export function exportSavedSearches(list: readonly SavedSearch[], now: Date = new Date()): string {
  return JSON.stringify(
    {
      kind: SAVED_SEARCH_EXPORT_KIND,
      version: SAVED_SEARCH_EXPORT_VERSION,
      exportedAt: now.toISOString(),
      searches: sortSavedSearches(list),
    },
    null,
    2,
  );
}

/** The file name an export is downloaded under. */
export function savedSearchExportName(now: Date = new Date()): string {
  return `tarno-saved-searches-${now.toISOString().slice(0, 10)}.json`;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The filters of a stored or imported entry over the defaults; null when a value is unknown. */
export function savedSearchFiltersOf(value: unknown): SavedSearchFilters | null {
  if (!isRecord(value)) return null;
  if (value.date !== undefined && !(DATE_FILTERS as readonly unknown[]).includes(value.date)) {
    return null;
  }
  if (
    value.sensitive !== undefined &&
    !(SENSITIVE_FILTERS as readonly unknown[]).includes(value.sensitive)
  ) {
    return null;
  }
  const text = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
  const flag = (v: unknown) => v === true;
  return {
    ...DEFAULT_SAVED_SEARCH_FILTERS,
    date: (value.date as DateFilter | undefined) ?? "any",
    device: text(value.device, ""),
    app: text(value.app, ""),
    ...(typeof value.collection === "string" ? { collection: value.collection } : {}),
    sensitive: (value.sensitive as SensitiveFilter | undefined) ?? "any",
    expiring: flag(value.expiring),
    unsynced: flag(value.unsynced),
  };
}

/** One entry of a file or of the settings record; null when it cannot be a saved search. */
export function savedSearchOf(entry: unknown): SavedSearch | null {
  if (!isRecord(entry)) return null;
  if (typeof entry.id !== "string" || entry.id === "") return null;
  if (typeof entry.query !== "string") return null;
  const name = typeof entry.name === "string" ? normalizeSavedSearchName(entry.name) : "";
  if (typeof entry.name === "string" && name === "") return null;
  const filters = savedSearchFiltersOf(entry.filters);
  if (!filters) return null;
  return {
    id: entry.id,
    // An entry without a name is shown by its query.
    name: name || normalizeSavedSearchName(entry.query) || "Saved search",
    query: entry.query,
    filters,
    pinned: Boolean(entry.pinned),
    ...(typeof entry.order === "number" && Number.isFinite(entry.order)
      ? { order: entry.order }
      : {}),
    ...(typeof entry.createdAt === "string" ? { createdAt: entry.createdAt } : {}),
  };
}

/** The settings record's list, whatever it holds: unusable entries are left out. */
export function savedSearchesFromSettings(value: unknown): SavedSearch[] {
  if (!Array.isArray(value)) return [];
  return sortSavedSearches(value.flatMap((entry) => savedSearchOf(entry) ?? []));
}

export function parseSavedSearchExport(text: string): Result<SavedSearch[]> {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return err(IMPORT_NOT_JSON);
  }
  if (!isRecord(data) || data.kind !== SAVED_SEARCH_EXPORT_KIND || !Array.isArray(data.searches)) {
    return err(IMPORT_WRONG_KIND);
  }
  if (typeof data.version !== "number" || data.version > SAVED_SEARCH_EXPORT_VERSION) {
    return err(IMPORT_TOO_NEW);
  }
  const searches: SavedSearch[] = [];
  for (const entry of data.searches.slice(0, SAVED_SEARCH_IMPORT_LIMIT)) {
    const search = savedSearchOf(entry);
    if (!search) continue;
    // The file's places do not carry over: merged entries are placed by the merge.
    const { order: _order, ...rest } = search;
    searches.push(rest);
  }
  return ok(searches);
}

export function mergeSavedSearches(
  list: readonly SavedSearch[],
  imported: readonly SavedSearch[],
): SavedSearch[] {
  const byId = new Map(list.map((search) => [search.id, search]));
  for (const search of imported) byId.set(search.id, search);
  return tidy([...byId.values()]);
}
