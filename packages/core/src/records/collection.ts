// A collection: its record, its checks, its row in `collections` and back, the palettes the
// dialogs offer and the counted summary the views list. An empty description is how earlier
// versions wrote "none" and reads as absent.
import { isLamportClock, type LamportClock } from "../shared/clock";
import { err, ok, type Result } from "../shared/result";
import { isObject, maybeJson, optional, withoutUndefined, type Row, type RowParams } from "./row";

export interface Collection {
  id: string;
  name: string;
  icon: string;
  color: string;
  order: number;
  description?: string;
  localOnly?: boolean;
  updatedAt: string;
  deletedAt?: string;
  clock: LamportClock;
}

/** The columns in the order `collectionParams` binds them ("order" is a keyword in SQL). */
export const COLLECTION_COLUMNS = [
  "id",
  "name",
  "icon",
  "color",
  '"order"',
  "updated_at",
  "deleted_at",
  "clock",
  "local_only",
  "description",
] as const;

export function collectionFromRow(row: Row): Collection {
  const description = optional(row.description);
  return withoutUndefined<Collection>({
    id: String(row.id),
    name: String(row.name ?? ""),
    icon: String(row.icon ?? ""),
    color: String(row.color ?? ""),
    order: Number(row.order ?? 0),
    description: description === "" ? undefined : description,
    localOnly: row.local_only === 1 ? true : undefined,
    updatedAt: String(row.updated_at ?? ""),
    deletedAt: optional(row.deleted_at),
    clock: maybeJson(row.clock),
  });
}

export function collectionParams(collection: Collection): RowParams {
  return [
    collection.id,
    collection.name,
    collection.icon,
    collection.color,
    collection.order,
    collection.updatedAt,
    collection.deletedAt ?? null,
    JSON.stringify(collection.clock),
    collection.localOnly ? 1 : 0,
    collection.description ?? "",
  ];
}

/** The collection as it reads back once stored: the storages keep this form in memory too. */
export function storedCollection(collection: Collection): Collection {
  const row: Record<string, unknown> = {};
  const values = collectionParams(collection);
  COLLECTION_COLUMNS.forEach((column, i) => (row[column.replaceAll('"', "")] = values[i]));
  return collectionFromRow(row);
}

/** The icons the dialogs offer, in rows of eight; the first is the default. */
export const COLLECTION_ICONS = [
  "\u{1F5C2}",
  "\u{2B50}",
  "\u{1F4BC}",
  "\u{1F4CC}",
  "\u{1F516}",
  "\u{1F4CE}",
  "\u{1F4A1}",
  "\u{1F3A8}",
  "\u{1F9FE}",
  "\u{1F512}",
  "\u{1F4F7}",
  "\u{1F310}",
  "\u{2705}",
  "\u{1F4DD}",
  "\u{1F9E0}",
  "\u{1F525}",
] as const;

/** The colours the dialogs offer; the first is the default. */
export const COLLECTION_COLORS = [
  "#0d9488",
  "#2563eb",
  "#7c3aed",
  "#d97706",
  "#e11d48",
  "#475569",
  "#059669",
  "#db2777",
] as const;

export const DEFAULT_COLLECTION_ICON: string = COLLECTION_ICONS[0];
export const DEFAULT_COLLECTION_COLOR: string = COLLECTION_COLORS[0];

export const COLLECTION_NAME_REQUIRED = "A collection needs a name.";

/** A collection as the views list it: `count` is the live clips loaded that list it. */
export interface CollectionSummary {
  readonly id: string;
  readonly name: string;
  readonly icon: string;
  readonly color: string;
  readonly order: number;
  readonly localOnly: boolean;
  readonly count: number;
}

const HEX_COLOR = /^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i;
const ISO_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d+)?Z$/;

/** One emoji or symbol as the user sees it: a single grapheme, not plain letters or digits. */
function isOneSymbol(text: string): boolean {
  if (text === "" || /^[\p{L}\p{N}\s]/u.test(text)) return false;
  const graphemes = [...new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)];
  return graphemes.length === 1;
}

/**
 * Checks a collection from outside (a peer, a backup, a caller): the first fault found is the
 * error, and nothing is repaired.
 */
export function validateCollection(value: unknown): Result<Collection> {
  if (!isObject(value)) return err("A collection must be an object.");
  const v = value;
  if (typeof v.id !== "string" || v.id.trim() === "") return err("A collection needs an id.");
  if (typeof v.name !== "string" || v.name.trim() === "") return err(COLLECTION_NAME_REQUIRED);
  if (v.name !== v.name.trim()) return err("A collection's name must be trimmed.");
  if (typeof v.icon !== "string" || !isOneSymbol(v.icon)) {
    return err("A collection's icon must be one emoji.");
  }
  if (typeof v.color !== "string" || !HEX_COLOR.test(v.color)) {
    return err("A collection's colour must be a CSS hex colour.");
  }
  if (typeof v.order !== "number" || !Number.isInteger(v.order) || v.order < 0) {
    return err("A collection's order must be a whole number of 0 or more.");
  }
  if (v.description !== undefined && typeof v.description !== "string") {
    return err("A collection's description must be text.");
  }
  if (v.localOnly !== undefined && v.localOnly !== true) {
    return err("A collection's local-only mark is true or absent.");
  }
  if (typeof v.updatedAt !== "string" || !ISO_TIME.test(v.updatedAt)) {
    return err("A collection's update time must be an ISO time.");
  }
  if (
    v.deletedAt !== undefined &&
    (typeof v.deletedAt !== "string" || !ISO_TIME.test(v.deletedAt))
  ) {
    return err("A collection's deletion time must be an ISO time.");
  }
  if (!isLamportClock(v.clock)) return err("A collection needs a clock.");
  return ok(
    withoutUndefined<Collection>({
      id: v.id,
      name: v.name,
      icon: v.icon,
      color: v.color,
      order: v.order,
      description: v.description === "" ? undefined : v.description,
      localOnly: v.localOnly === true ? true : undefined,
      updatedAt: v.updatedAt,
      deletedAt: v.deletedAt,
      clock: { counter: v.clock.counter, deviceId: v.clock.deviceId },
    }),
  );
}

/** The order a new collection takes: one above the highest live one, 0 for the first. */
export function nextCollectionOrder(live: readonly Pick<Collection, "order">[]): number {
  return live.reduce((highest, c) => Math.max(highest, c.order + 1), 0);
}

/** The summaries of the live collections, by order, counting the live clips that list each. */
export function collectionSummaries(
  collections: readonly Collection[],
  clips: Iterable<{ readonly collectionIds: readonly string[] }>,
): CollectionSummary[] {
  const counts = new Map<string, number>();
  for (const clip of clips) {
    for (const id of clip.collectionIds) counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  return collections
    .filter((c) => c.deletedAt === undefined)
    .sort((a, b) => a.order - b.order)
    .map((c) => ({
      id: c.id,
      name: c.name,
      icon: c.icon,
      color: c.color,
      order: c.order,
      localOnly: c.localOnly === true,
      count: counts.get(c.id) ?? 0,
    }));
}
