// What the per-record SQL code needs of the storage: the three calls on its connection, and the
// statement texts every record builds the same way.
import type { DatabaseStatement, ExecuteResult, SqlRow } from "../sqlBridge";

export interface SqlAccess {
  select(sql: string, params?: unknown[]): Promise<SqlRow[]>;
  execute(sql: string, params?: unknown[]): Promise<ExecuteResult>;
  batch(statements: DatabaseStatement[]): Promise<number>;
}

/** An upsert of every column, keyed on `conflict`. */
export function upsertSql(table: string, columns: readonly string[], conflict: string): string {
  return (
    `INSERT INTO ${table} (${columns.join(", ")}) VALUES (` +
    columns.map((_, i) => `$${i + 1}`).join(", ") +
    `) ON CONFLICT(${conflict}) DO UPDATE SET ` +
    columns
      .filter((column) => column !== conflict)
      .map((column) => `${column} = excluded.${column}`)
      .join(", ")
  );
}

/** "$from, $from+1, ..." for `count` values. */
export function placeholders(from: number, count: number): string {
  return Array.from({ length: count }, (_, i) => `$${from + i}`).join(", ");
}

/** Id lists go to SQL as one JSON text read by `json_each`. */
export function idList(ids: readonly string[]): string {
  return JSON.stringify([...new Set(ids)]);
}
