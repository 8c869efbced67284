// A collection: its record, its row in `collections` and back. An empty description is how
// earlier versions wrote "none" and reads as absent.
import type { LamportClock } from "../shared/clock";
import { maybeJson, optional, withoutUndefined, type Row, type RowParams } from "./row";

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
