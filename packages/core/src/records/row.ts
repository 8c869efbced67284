// What every record's row mapping shares: a database row as the SQL commands answer it, and the
// small readers that turn its columns into record fields.

/** One row as the SQL commands answer it: column name to value. */
export type Row = Readonly<Record<string, unknown>>;

/** How a row becomes a record; throws when the row fails the record's checks. */
export type Projection<T> = (row: Row) => T;

/** A record's values in the order of its column list, for an upsert. */
export type RowParams = (string | number | null)[];

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A JSON text parsed, or a failure for anything else. */
export function parsed(value: unknown): { ok: true; value: unknown } | { ok: false } {
  if (typeof value !== "string") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(value) as unknown };
  } catch {
    return { ok: false };
  }
}

/** A column's JSON, or nothing when it is NULL or not JSON. */
export function maybeJson(raw: unknown): unknown {
  if (raw === null || raw === undefined) return undefined;
  try {
    return JSON.parse(String(raw)) as unknown;
  } catch {
    return undefined;
  }
}

export function maybeNumber(raw: unknown): number | undefined {
  return typeof raw === "number" ? raw : undefined;
}

/** A text column, absent when NULL. */
export function optional(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : String(value);
}

/** The record without its absent fields, as the pages compare and store records. */
export function withoutUndefined<T>(source: Record<string, unknown>): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(source)) if (value !== undefined) out[key] = value;
  return out as T;
}
