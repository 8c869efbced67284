// How much one statement, batch or wait may take on, and the two list helpers that apply it.
export const AI_FEEDBACK_LIMIT = 500;
export const OUTBOX_LIMIT = 5000;
export const BUSY_TIMEOUT_MS = 5000;
export const DUPLICATE_LOOKUP_TIMEOUT_MS = 5000;
export const IDS_PER_IN_LIST = 400;
export const CLIPS_PER_UPSERT = 47;
export const OUTBOX_ROWS_PER_INSERT = 200;
export const FTS_ROWS_PER_INSERT = 100;
export const IDS_PER_INDEX_DELETE = 200;
export const CONVERSION_STEP = 200;

export function chunks<T>(items: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < items.length; i += size) out.push(items.slice(i, i + size));
  return out;
}

export function distinct<T>(items: readonly T[]): T[] {
  return [...new Set(items)];
}

/** SQLite's bound on the parameters of one statement. */
export const MAX_PARAMETERS = 999;

/** How many rows of `columns` values one multi-row insert takes. */
export function rowsPerInsert(columns: number): number {
  return Math.max(1, Math.floor(MAX_PARAMETERS / columns));
}
