// The clip lists: which rows a list query or the sync id list answers, and in what order, once as
// SQL and once over rows in memory. The two must agree; a change goes into both, side by side.
import type { DatabaseStatement, SqlRow } from "../sqlBridge";
import type { ClipListQuery, SyncClipIdOptions } from "../types";

// ---- SQL ----------------------------------------------------------------------------------

export const LAST_COPIED_KEY =
  "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at)";

const jsonTypeOf = (column: string) =>
  `json_type(CASE WHEN json_valid(${column}) THEN ${column} ELSE '0' END)`;

/** Rows with broken JSON never reach a projection through a list. */
const ROW_CHECKS = [
  `${jsonTypeOf("meta")} = 'object'`,
  `${jsonTypeOf("collection_ids")} = 'array'`,
  `${jsonTypeOf("fields_clock")} = 'object'`,
  `${jsonTypeOf("members")} = 'object'`,
  `(blob IS NULL OR ${jsonTypeOf("blob")} = 'object')`,
];

/** The list query over the given columns, live at `now` unless the query says otherwise. */
export function clipListStatement(
  columns: string,
  query: ClipListQuery,
  now: string,
): DatabaseStatement {
  const params: unknown[] = [];
  const p = (value: unknown) => {
    params.push(value);
    return `$${params.length}`;
  };
  const where = [...ROW_CHECKS];
  // A walk through one collection in id order reads the collection's own clips through the
  // membership index; without the `+` the planner reads every live clip and sorts them, page
  // after page.
  const walk = query.collectionId !== undefined && query.afterId !== undefined;
  const deletedAt = walk ? "+deleted_at" : "deleted_at";
  if (query.deletedOnly) where.push(`${deletedAt} IS NOT NULL`);
  else if (!query.includeDeleted) where.push(`${deletedAt} IS NULL`);
  if (!query.includeExpired) where.push(`(expires_at IS NULL OR expires_at > ${p(now)})`);
  if (query.types && query.types.length > 0) {
    where.push(`type IN (${query.types.map(p).join(", ")})`);
  }
  if (query.pinned) where.push("pinned = 1");
  if (query.withBlob) where.push("blob IS NOT NULL");
  if (query.after !== undefined) where.push(`created_at >= ${p(query.after)}`);
  if (query.before !== undefined) where.push(`created_at < ${p(query.before)}`);
  if (walk) {
    where.push(
      `id IN (SELECT clip_id FROM clip_collections WHERE collection_id = ${p(query.collectionId)} ` +
        `AND clip_id > ${p(query.afterId)})`,
    );
  } else if (query.collectionId !== undefined) {
    where.push(
      "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(clips.collection_ids) THEN " +
        `clips.collection_ids ELSE '[]' END) WHERE value = ${p(query.collectionId)})`,
    );
  }
  let tail: string;
  if (query.afterId !== undefined) {
    where.push(`id > ${p(query.afterId)}`);
    tail = " ORDER BY id";
    if (query.limit !== undefined) tail += ` LIMIT ${p(query.limit)}`;
  } else {
    tail = ` ORDER BY pinned DESC, ${LAST_COPIED_KEY} DESC, id DESC`;
    if (query.limit !== undefined) {
      tail += ` LIMIT ${p(query.limit)} OFFSET ${p(query.offset ?? 0)}`;
    } else if (query.offset !== undefined) {
      tail += ` LIMIT -1 OFFSET ${p(query.offset)}`;
    }
  }
  return { sql: `SELECT ${columns} FROM clips WHERE ${where.join(" AND ")}${tail}`, params };
}

/** The ids device sync may send, in id order. */
export function syncClipIdsStatement(options: SyncClipIdOptions, now: string): DatabaseStatement {
  const params: unknown[] = [];
  const where = [
    "ephemeral = 0",
    "COALESCE(json_extract(CASE WHEN json_valid(meta) THEN meta ELSE '{}' END, " +
      "'$.localOnly'), 0) = 0",
  ];
  if (!options.includeDeleted) where.push("deleted_at IS NULL");
  if (!options.includeExpired) {
    params.push(now);
    where.push(`(expires_at IS NULL OR expires_at > $${params.length})`);
  }
  if (options.blobsOnly || options.blobId !== undefined) {
    where.push("blob IS NOT NULL AND json_valid(blob)");
  }
  if (options.blobId !== undefined) {
    params.push(options.blobId);
    where.push(
      `json_extract(CASE WHEN json_valid(blob) THEN blob END, '$.id') = $${params.length}`,
    );
  }
  return { sql: `SELECT id FROM clips WHERE ${where.join(" AND ")} ORDER BY id`, params };
}

// ---- memory -------------------------------------------------------------------------------

export function jsonType(raw: unknown): string {
  if (typeof raw !== "string") return "other";
  try {
    const value = JSON.parse(raw) as unknown;
    if (Array.isArray(value)) return "array";
    return value === null ? "null" : typeof value;
  } catch {
    return "other";
  }
}

/** The list queries' JSON checks: the shapes, not the contents, of the JSON columns. */
function listable(row: SqlRow): boolean {
  return (
    jsonType(row.meta) === "object" &&
    jsonType(row.collection_ids) === "array" &&
    jsonType(row.fields_clock) === "object" &&
    jsonType(row.members) === "object" &&
    (row.blob === null || row.blob === undefined || jsonType(row.blob) === "object")
  );
}

export function parsedOr<T>(raw: unknown, fallback: T): T {
  try {
    return typeof raw === "string" ? (JSON.parse(raw) as T) : fallback;
  } catch {
    return fallback;
  }
}

function lastCopied(row: SqlRow): string {
  const copied = parsedOr<Record<string, unknown>>(row.meta, {}).lastCopiedAt;
  return copied === undefined || copied === null ? String(row.created_at) : String(copied);
}

export const compare = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The rows a list query answers, in its order. */
export function memoryClipList(all: Iterable<SqlRow>, query: ClipListQuery, now: string): SqlRow[] {
  let rows = [...all].filter((row) => {
    if (!listable(row)) return false;
    const deleted = row.deleted_at !== null && row.deleted_at !== undefined;
    if (query.deletedOnly ? !deleted : !query.includeDeleted && deleted) return false;
    const expires = row.expires_at as string | null | undefined;
    if (!query.includeExpired && expires !== null && expires !== undefined && !(expires > now)) {
      return false;
    }
    if (query.types && query.types.length > 0 && !query.types.includes(String(row.type))) {
      return false;
    }
    if (query.pinned && row.pinned !== 1) return false;
    if (query.withBlob && (row.blob === null || row.blob === undefined)) return false;
    const created = String(row.created_at);
    if (query.after !== undefined && !(created >= query.after)) return false;
    if (query.before !== undefined && !(created < query.before)) return false;
    if (
      query.collectionId !== undefined &&
      !parsedOr<unknown[]>(row.collection_ids, []).includes(query.collectionId)
    ) {
      return false;
    }
    if (query.afterId !== undefined && !(String(row.id) > query.afterId)) return false;
    return true;
  });
  if (query.afterId !== undefined) {
    rows.sort((a, b) => compare(String(a.id), String(b.id)));
    return query.limit === undefined ? rows : rows.slice(0, query.limit);
  }
  rows.sort(
    (a, b) =>
      Number(b.pinned === 1) - Number(a.pinned === 1) ||
      compare(lastCopied(b), lastCopied(a)) ||
      compare(String(b.id), String(a.id)),
  );
  const offset = query.offset ?? 0;
  rows = rows.slice(offset);
  return query.limit === undefined ? rows : rows.slice(0, query.limit);
}

/** The ids device sync may send, in id order. */
export function memorySyncClipIds(
  all: Iterable<SqlRow>,
  options: SyncClipIdOptions,
  now: string,
): string[] {
  return [...all]
    .filter((row) => {
      if (row.ephemeral === 1) return false;
      const localOnly = parsedOr<Record<string, unknown>>(row.meta, {}).localOnly;
      if (localOnly !== undefined && localOnly !== null && localOnly !== false && localOnly !== 0) {
        return false;
      }
      if (!options.includeDeleted && row.deleted_at !== null && row.deleted_at !== undefined) {
        return false;
      }
      const expires = row.expires_at as string | null | undefined;
      if (!options.includeExpired && expires && !(expires > now)) return false;
      if (options.blobsOnly || options.blobId !== undefined) {
        if (jsonType(row.blob) === "other" || row.blob === null) return false;
      }
      if (options.blobId !== undefined) {
        return parsedOr<Record<string, unknown>>(row.blob, {}).id === options.blobId;
      }
      return true;
    })
    .map((row) => String(row.id))
    .sort(compare);
}
