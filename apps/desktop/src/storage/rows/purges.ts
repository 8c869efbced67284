// Clips purged for good, in memory and in `clip_purge`, so a copy arriving later is refused.
// With device sync its statements record the purge (and spread it); without, the storage's own.
import { IDS_PER_IN_LIST, chunks, distinct } from "../limits";
import type { DatabaseStatement } from "../sqlBridge";
import type { PurgeScope, SyncStatements } from "../types";
import { idList, type SqlAccess } from "./sql";

export interface PurgeRows {
  record(ids: readonly string[], at: number, scope: PurgeScope): Promise<void>;
  has(id: string): Promise<boolean>;
  among(ids: readonly string[]): Promise<string[]>;
}

export class MemoryPurges implements PurgeRows {
  private readonly rows = new Map<string, number>();

  /** `numbered` gives synced purges their versions, as device sync's statements do. */
  constructor(private readonly numbered: (ids: readonly string[]) => void = () => {}) {}

  async record(ids: readonly string[], at: number, scope: PurgeScope = "synced"): Promise<void> {
    for (const id of ids) if (!this.rows.has(id)) this.rows.set(id, at);
    if (scope === "synced") this.numbered(ids);
  }

  async has(id: string): Promise<boolean> {
    return this.rows.has(id);
  }

  async among(ids: readonly string[]): Promise<string[]> {
    return distinct(ids).filter((id) => this.rows.has(id));
  }
}

type Retry = <T>(label: string, work: () => Promise<T>) => Promise<T>;

export class SqlPurges implements PurgeRows {
  constructor(
    private readonly db: SqlAccess,
    private readonly sync: SyncStatements | undefined,
    private readonly retry: Retry,
  ) {}

  async record(ids: readonly string[], at: number, scope: PurgeScope): Promise<void> {
    if (ids.length === 0) return;
    const statements: DatabaseStatement[] = this.sync
      ? this.sync.purge(ids, at, scope)
      : chunks(distinct(ids), IDS_PER_IN_LIST).map((part) => ({
          sql:
            "INSERT INTO clip_purge (id, purged_at) VALUES " +
            part.map((_, i) => `($${i * 2 + 1}, $${i * 2 + 2})`).join(", ") +
            " ON CONFLICT(id) DO UPDATE SET purged_at = excluded.purged_at",
          params: part.flatMap((id) => [id, at]),
        }));
    await this.retry("recordPurged", () => this.db.batch(statements));
  }

  async has(id: string): Promise<boolean> {
    const sql = "SELECT 1 AS hit FROM clip_purge WHERE id = $1";
    return (await this.db.select(sql, [id])).length > 0;
  }

  async among(ids: readonly string[]): Promise<string[]> {
    const rows = await this.db.select(
      "SELECT id FROM clip_purge WHERE id IN (SELECT value FROM json_each($1))",
      [idList(ids)],
    );
    return rows.map((row) => String(row.id));
  }
}
