// Device sync's bookkeeping in the library database (counter, vector, versions, holes, backlog):
// the statements come from `SyncStatements` (`syncStatements.ts` in the pages), this runs them.
// Without them only the reads that need no statements answer; the rest fail with SYNC_UNAVAILABLE.
import { IDS_PER_IN_LIST, chunks, distinct } from "../limits";
import type { SqlRow } from "../sqlBridge";
import {
  SYNC_UNAVAILABLE,
  type PageStorage,
  type SyncHole,
  type SyncOperation,
  type SyncStatements,
  type SyncVersion,
} from "../types";
import type { SqlAccess } from "./sql";

/** The sync operations of a storage, apart from what a received batch writes. */
export type SyncRows = Pick<PageStorage, SyncOperation>;

function versionOf(row: SqlRow): SyncVersion {
  return {
    kind: String(row.kind),
    id: String(row.id),
    origin: String(row.origin),
    seq: Number(row.seq),
  };
}

type Retry = <T>(label: string, work: () => Promise<T>) => Promise<T>;

export class SqlSyncRows implements SyncRows {
  constructor(
    private readonly db: SqlAccess,
    private readonly sync: SyncStatements | undefined,
    private readonly retry: Retry,
  ) {}

  private statements(): SyncStatements {
    if (!this.sync) throw new Error(SYNC_UNAVAILABLE);
    return this.sync;
  }

  async pendingClipIds(): Promise<string[]> {
    const { sql, params } = this.statements().pendingClipIds();
    return (await this.db.select(sql, params)).map((row) => String(row.id));
  }

  async ensureSyncOrigin(origin: string): Promise<void> {
    const sync = this.statements();
    await this.retry("ensureSyncOrigin", async () => {
      const row = (await this.db.select("SELECT origin FROM sync_counter WHERE id = 1"))[0];
      if (!row) await this.db.batch(sync.seedOrigin(origin));
      else if (row.origin !== origin) await this.db.batch(sync.repointOrigin(origin));
    });
  }

  async syncSeededThrough(): Promise<number> {
    const row = (await this.db.select("SELECT seeded FROM sync_counter WHERE id = 1"))[0];
    return Number(row?.seeded ?? 0);
  }

  async syncVector(): Promise<Record<string, number>> {
    const rows = await this.db.select("SELECT origin, seq FROM sync_vector");
    return Object.fromEntries(rows.map((row) => [String(row.origin), Number(row.seq)]));
  }

  async rewindSyncVector(): Promise<void> {
    await this.db.execute(
      "DELETE FROM sync_vector WHERE origin <> " +
        "COALESCE((SELECT origin FROM sync_counter WHERE id = 1), '')",
    );
  }

  async listSyncVersions(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
  ): Promise<SyncVersion[]> {
    const { sql, params } = this.statements().listVersions(origin, after, upTo, limit);
    return (await this.db.select(sql, params)).map((row) => versionOf(row));
  }

  async getSyncVersions(records: readonly { kind: string; id: string }[]): Promise<SyncVersion[]> {
    const sync = this.statements();
    const wanted = new Set(records.map((record) => `${record.kind}\u0000${record.id}`));
    const out: SyncVersion[] = [];
    for (const part of chunks(distinct(records.map((record) => record.id)), IDS_PER_IN_LIST)) {
      const { sql, params } = sync.versionsOf(part);
      for (const row of await this.db.select(sql, params)) {
        const version = versionOf(row);
        if (wanted.has(`${version.kind}\u0000${version.id}`)) out.push(version);
      }
    }
    return out;
  }

  async addSyncHoles(
    origin: string,
    seqs: readonly number[],
    createdAt: number,
    tried = "",
  ): Promise<void> {
    const statements = this.statements().addHoles(origin, seqs, createdAt, tried);
    await this.retry("addSyncHoles", () => this.db.batch(statements));
  }

  async listSyncHoles(peer: string, limit: number, olderThan: number): Promise<SyncHole[]> {
    const [prune, list] = this.statements().listHoles(peer, limit, olderThan);
    await this.db.execute(prune.sql, prune.params);
    return (await this.db.select(list.sql, list.params)).map((row) => ({
      origin: String(row.origin),
      seq: Number(row.seq),
      tried: String(row.tried ?? ""),
      createdAt: Number(row.created_at),
    }));
  }

  async answerSyncHoles(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): Promise<void> {
    const statements = this.statements().answerHoles(origin, after, upTo, seqs, peer);
    await this.retry("answerSyncHoles", () => this.db.batch(statements));
  }

  async markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    await this.db.batch(this.statements().markDelivered(origin, seq, peer));
  }

  async recordPeerVector(peer: string, vector: Readonly<Record<string, number>>): Promise<void> {
    const statements = this.statements().peerVector(peer, vector);
    await this.retry("recordPeerVector", () => this.db.batch(statements));
  }

  async compactSyncVersions(
    paired: readonly string[],
    revoked: readonly string[],
  ): Promise<number> {
    const statements = this.statements().compactVersions(paired, revoked);
    return this.retry("compactSyncVersions", async () => {
      let removed = 0;
      for (const [i, statement] of statements.entries()) {
        const result = await this.db.execute(statement.sql, statement.params);
        if (i === 1) removed = result.rowsAffected;
      }
      return removed;
    });
  }

  async syncPeerBacklog(): Promise<Record<string, number>> {
    const { sql, params } = this.statements().peerBacklog();
    const rows = await this.db.select(sql, params);
    return Object.fromEntries(rows.map((row) => [String(row.peer), Number(row.count)]));
  }
}
