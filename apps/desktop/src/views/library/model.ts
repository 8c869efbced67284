// The library view's rules without React: views and their titles, filters, narrowing, the grid's
// geometry and row window, search pages, empty states, and the texts built from counts.
import type { ClipCard } from "@tarno/core/card";
import { TYPE_GROUPS, type TypeGroup } from "../kit/typeGroups";
import { emptyText, type EmptyInserts, type EmptyKind } from "../kit/emptyStates";

export type LibraryViewKind =
  | { kind: "all" }
  | { kind: "pinned" }
  | { kind: "snippets" }
  | { kind: "type"; type: string }
  | { kind: "collection"; id: string }
  | { kind: "label"; label: string }
  | { kind: "smart"; id: string };

export const ALL_VIEW: LibraryViewKind = { kind: "all" };

export function sameView(a: LibraryViewKind, b: LibraryViewKind): boolean {
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case "type":
      return a.type === (b as typeof a).type;
    case "collection":
    case "smart":
      return a.id === (b as typeof a).id;
    case "label":
      return a.label === (b as typeof a).label;
    default:
      return true;
  }
}

/** A view as text, for keys and data attributes. */
export function viewKey(view: LibraryViewKind): string {
  switch (view.kind) {
    case "type":
      return `type:${view.type}`;
    case "collection":
    case "smart":
      return `${view.kind}:${view.id}`;
    case "label":
      return `label:${view.label}`;
    default:
      return view.kind;
  }
}

export type LibraryType = TypeGroup;

export const LIBRARY_TYPES: readonly LibraryType[] = TYPE_GROUPS;

export const typeByKey = (key: string) => LIBRARY_TYPES.find((t) => t.key === key);

export interface ViewNames {
  collectionName?: (id: string) => string | undefined;
  smartName?: (id: string) => string | undefined;
}

export function viewTitle(view: LibraryViewKind, names: ViewNames = {}): string {
  switch (view.kind) {
    case "all":
      return "All clips";
    case "pinned":
      return "Pinned";
    case "snippets":
      return "Snippets";
    case "type":
      return typeByKey(view.type)?.label ?? "Clips";
    case "collection":
      return names.collectionName?.(view.id) ?? "Collection";
    case "label":
      return view.label;
    case "smart":
      return names.smartName?.(view.id) ?? "Smart collection";
  }
}

export interface LibraryFilters {
  date: "any" | "today" | "yesterday" | "week" | "month";
  device: string;
  app: string;
  collection: string;
  sensitive: "any" | "yes" | "no";
  expiring: boolean;
  unsynced: boolean;
}

export const DEFAULT_FILTERS: LibraryFilters = {
  date: "any",
  device: "",
  app: "",
  collection: "",
  sensitive: "any",
  expiring: false,
  unsynced: false,
};

export function activeFilterCount(f: LibraryFilters): number {
  return (
    Number(f.date !== "any") +
    Number(f.device !== "") +
    Number(f.app !== "") +
    Number(f.collection !== "") +
    Number(f.sensitive !== "any") +
    Number(f.expiring) +
    Number(f.unsynced)
  );
}

const DAY_MS = 86_400_000;

/** [from, to) in milliseconds for a date filter, local days for today and yesterday. */
export function dateBounds(date: LibraryFilters["date"], now: Date): [number, number] | null {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  switch (date) {
    case "today":
      return [midnight, Infinity];
    case "yesterday":
      return [new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime(), midnight];
    case "week":
      return [now.getTime() - 7 * DAY_MS, Infinity];
    case "month":
      return [now.getTime() - 30 * DAY_MS, Infinity];
    default:
      return null;
  }
}

/** Whether a card belongs to a view, for the views the store's items serve. */
export function fitsView(card: ClipCard, view: LibraryViewKind): boolean {
  switch (view.kind) {
    case "all":
    case "smart":
      return true;
    case "pinned":
      return card.pinned;
    case "snippets":
      return card.kind === "template";
    case "type":
      return typeByKey(view.type)?.kinds.includes(card.kind) ?? false;
    case "collection":
      return card.collectionIds.includes(view.id);
    case "label":
      return card.labels?.includes(view.label) ?? false;
  }
}

export interface NarrowInput {
  view: LibraryViewKind;
  filters: LibraryFilters;
  /** Search results while a query is active, else null. */
  results: readonly ClipCard[] | null;
  items: readonly ClipCard[];
  pinnedOrder: readonly string[];
  /** A date phrase in the query overrides the date filter. */
  queryHasDate?: boolean;
  now: Date;
  /** A smart collection's own test and ranking, when the view is one. */
  smart?: { test(card: ClipCard): boolean; rank?(cards: ClipCard[]): ClipCard[] };
  /** The snippet folder chosen in the snippets view; null for all folders. */
  snippetFolder?: string | null;
}

/** The cards a view shows: base, filters, then order. */
export function narrowCards(input: NarrowInput): ClipCard[] {
  const { view, filters, results } = input;
  const viewTest = (card: ClipCard) =>
    view.kind === "smart" ? (input.smart?.test(card) ?? true) : fitsView(card, view);
  let cards: ClipCard[];
  if (results) {
    const keep = view.kind === "label" || view.kind === "snippets" || view.kind === "smart";
    cards = keep ? results.filter(viewTest) : [...results];
  } else {
    cards = input.items.filter(viewTest);
  }
  const bounds = input.queryHasDate ? null : dateBounds(filters.date, input.now);
  const app = filters.app.trim().toLowerCase();
  const folder = view.kind === "snippets" ? (input.snippetFolder ?? null) : null;
  cards = cards.filter((card) => {
    if (folder !== null && card.snippet?.folder?.trim() !== folder) return false;
    if (bounds) {
      const at = Date.parse(card.createdAt);
      if (!(at >= bounds[0] && at < bounds[1])) return false;
    }
    if (filters.device && card.deviceName !== filters.device) return false;
    if (app && (card.sourceApp ?? "").trim().toLowerCase() !== app) return false;
    if (filters.collection && !card.collectionIds.includes(filters.collection)) return false;
    if (filters.sensitive === "yes" && !card.concealed) return false;
    if (filters.sensitive === "no" && card.concealed) return false;
    if (filters.expiring && !card.expiresAt) return false;
    if (filters.unsynced && !card.unsynced) return false;
    return true;
  });
  if (view.kind === "pinned") return orderPinned(cards, input.pinnedOrder);
  if (view.kind === "smart" && !results && input.smart?.rank) return input.smart.rank(cards);
  return cards;
}

/** Listed ids first in the listed order, the rest after them in their own order. */
export function orderPinned(cards: readonly ClipCard[], order: readonly string[]): ClipCard[] {
  const place = new Map(order.map((id, i) => [id, i]));
  const listed = cards.filter((c) => place.has(c.id));
  listed.sort((a, b) => place.get(a.id)! - place.get(b.id)!);
  return [...listed, ...cards.filter((c) => !place.has(c.id))];
}

/** `pinnedOrder` after moving one clip a place up (-1) or down (+1); null when it cannot move. */
export function movePinned(shown: readonly ClipCard[], id: string, step: -1 | 1): string[] | null {
  const ids = shown.map((c) => c.id);
  const at = ids.indexOf(id);
  const to = at + step;
  if (at < 0 || to < 0 || to >= ids.length) return null;
  [ids[at], ids[to]] = [ids[to]!, ids[at]!];
  return ids;
}

// Grid geometry.
export const CARD_WIDTH = 208;
export const CARD_HEIGHT = 180;
export const GRID_GAP = 14;
export const ROW_HEIGHT = CARD_HEIGHT + GRID_GAP;
export const VIRTUALIZE_ABOVE = 48;
export const OVERSCAN_ROWS = 6;
export const LOAD_MORE_WITHIN_PX = 600;
export const VISIBLE_REPORT_DELAY_MS = 180;
export const QUERY_DEBOUNCE_MS = 80;
export const SEARCH_PAGE = 180;
export const ENTERING_CARDS = 12;
export const ARRIVING_MS = 650;

export function gridColumns(width: number): number {
  return Math.max(1, Math.floor((width + GRID_GAP) / (CARD_WIDTH + GRID_GAP)));
}

export interface RowWindow {
  /** First and last row drawn (inclusive), and the total. */
  first: number;
  last: number;
  rows: number;
}

/** The rows drawn for a scroll position: the visible ones and `overscan` beyond on each side. */
export function rowWindow(
  count: number,
  columns: number,
  scrollTop: number,
  viewHeight: number,
  overscan = OVERSCAN_ROWS,
): RowWindow {
  const rows = Math.ceil(count / columns);
  if (rows === 0) return { first: 0, last: -1, rows };
  const firstVisible = Math.min(rows - 1, Math.max(0, Math.floor(scrollTop / ROW_HEIGHT)));
  const lastVisible = Math.min(
    rows - 1,
    Math.max(firstVisible, Math.ceil((scrollTop + viewHeight) / ROW_HEIGHT) - 1),
  );
  return {
    first: Math.max(0, firstVisible - overscan),
    last: Math.min(rows - 1, lastVisible + overscan),
    rows,
  };
}

/** The cards reported to the native list: one row above the first visible, the visible rows + 2. */
export function visibleReport(
  cards: readonly ClipCard[],
  columns: number,
  scrollTop: number,
  viewHeight: number,
): string[] {
  const firstRow = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - 1);
  const rowsInView = Math.ceil(viewHeight / ROW_HEIGHT);
  const from = firstRow * columns;
  return cards.slice(from, from + (rowsInView + 2) * columns).map((c) => c.id);
}

/** Page n (from 1) asks for one more than it shows, to learn whether more exist. */
export const searchLimit = (page: number) => SEARCH_PAGE * page + 1;

export interface SearchScope {
  types?: readonly string[];
  pinned?: boolean;
  collectionId?: string;
  /** Label, snippets and smart views: results must pass this, fetched with growing limits. */
  test?: (card: ClipCard) => boolean;
}

export function searchScope(view: LibraryViewKind): SearchScope {
  switch (view.kind) {
    case "type":
      return { types: typeByKey(view.type)?.clipTypes ?? [view.type] };
    case "pinned":
      return { pinned: true };
    case "collection":
      return { collectionId: view.id };
    case "label":
    case "snippets":
      return { test: (card) => fitsView(card, view) };
    default:
      return {};
  }
}

/**
 * Fetches `want` results that pass the scope's test, doubling the limit from `want` until
 * enough pass or the source runs dry.
 */
export async function searchUntil(
  fetch: (limit: number) => Promise<readonly ClipCard[]>,
  want: number,
  test?: (card: ClipCard) => boolean,
): Promise<ClipCard[]> {
  if (!test) return [...(await fetch(want))];
  let limit = want;
  for (;;) {
    const found = await fetch(limit);
    const passing = found.filter(test);
    if (passing.length >= want || found.length < limit) return passing;
    limit *= 2;
  }
}

// Empty states.
export interface EmptyStateText {
  kind: string;
  title: string;
  body: string;
  action?: "search-all" | "clear-filters" | "new-clip";
  actionLabel?: string;
  link?: string;
  pill?: string;
  /** Whether the pill tells of running capture (else of a pause). */
  pillActive?: boolean;
}

export interface EmptyInput {
  view: LibraryViewKind;
  title: string;
  query: string;
  filtersActive: boolean;
  libraryEmpty: boolean;
  capturePaused: boolean;
  smartDescription?: string;
}

export function emptyState(input: EmptyInput): EmptyStateText {
  const { view, title, query } = input;
  const q = query.trim();
  const quoted = `“${title}”`;
  const text = (kind: EmptyKind, inserts: EmptyInserts = {}) => {
    const { title, body } = emptyText(kind, inserts);
    return { kind, title, body };
  };
  if (q !== "") {
    if (view.kind === "all" && !input.filtersActive) return text("no-results", { query: q });
    return {
      ...text("no-results-in-view", {
        query: q,
        name: view.kind === "all" ? "these filters" : quoted,
      }),
      action: "search-all",
      actionLabel: "Search all clips",
    };
  }
  if (input.filtersActive) {
    return {
      ...text("no-matching-filters", { name: view.kind === "all" ? "this view" : quoted }),
      action: "clear-filters",
      actionLabel: "Clear filters",
    };
  }
  switch (view.kind) {
    case "pinned":
      return text("empty-pinned");
    case "snippets":
      return { ...text("empty-snippets"), action: "new-clip", actionLabel: "New clip" };
    case "collection":
      return text("empty-collection", { name: quoted });
    case "label":
      return text("empty-label", { name: quoted });
    case "type":
      return text("empty-type", { name: title });
    case "smart":
      return text("empty-smart", { name: quoted, detail: input.smartDescription });
    default:
      return {
        ...text("empty-library"),
        link: "Or pair another device →",
        pill: input.capturePaused
          ? "Capture is paused. Resume it to save clips"
          : "Capture is on. Copy something to try it",
        pillActive: !input.capturePaused,
      };
  }
}

// Counted texts.
export const plural = (n: number, one: string, many = `${one}s`) => (n === 1 ? one : many);

export function selectAllLabel(count: number, more: boolean): string {
  return more ? `Select ${count} loaded` : `Select all ${count}`;
}

/** "tarno-" + the title made safe + "-" + the date + ".txt". */
export function exportFileName(title: string, now: Date, ext = "txt"): string {
  const safe = title.toLowerCase().replace(/[^\p{L}\p{N}_-]+/gu, "-");
  return `tarno-${safe}-${isoDate(now)}.${ext}`;
}

export function isoDate(now: Date): string {
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

export interface ImportProblem {
  index: number;
  title?: string;
  reason: string;
}

export function snippetImportMessage(imported: number, problems: readonly ImportProblem[]): string {
  let text = `Imported ${imported} ${plural(imported, "snippet")}.`;
  if (problems.length > 0) {
    const listed = problems
      .slice(0, 3)
      .map((p) => `#${p.index}${p.title ? ` (${p.title})` : ""}: ${p.reason}`)
      .join("; ");
    text += ` ${problems.length} needed attention: ${listed}`;
  }
  return text;
}

export const snippetExportMessage = (n: number) => `Exported ${n} ${plural(n, "snippet")}.`;

/** The first word of a card's text as a web address, with https added when it has no scheme. */
export function webAddressOf(card: ClipCard): string | null {
  if (card.concealed) return null;
  const text = (card.body ?? card.cardPreview ?? card.preview ?? "").trim();
  const word = text.split(/\s+/)[0] ?? "";
  if (word === "") return null;
  const candidate = /^[a-z][a-z0-9+.-]*:/i.test(word) ? word : `https://${word}`;
  try {
    const url = new URL(candidate);
    if (url.protocol !== "http:" && url.protocol !== "https:") return null;
    if (!url.hostname.includes(".") && url.hostname !== "localhost") return null;
    return url.href;
  } catch {
    return null;
  }
}

/** A card's text for copying and the AI panel: the loaded body, else its preview. */
export const cardText = (card: ClipCard) => card.body ?? card.cardPreview ?? card.preview;
