// A clip's kept revision, in memory and in `clip_revisions`: one per clip, the newest. The
// storage hands in the content as the text to store, by the clip's content rule.
import type { GroupKey } from "@tarno/core/crypto";
import {
  REVISION_COLUMNS,
  revisionFromRow,
  revisionParams,
  type ClipRevision,
} from "@tarno/core/records";
import type { TextSealer } from "@tarno/core/shared";
import type { SqlRow } from "../sqlBridge";
import { placeholders, type SqlAccess } from "./sql";

export interface RevisionRows {
  list(clipId: string, sealer: TextSealer, key: GroupKey | undefined): Promise<ClipRevision[]>;
  /** Replaces the clip's revision by this one. */
  save(revision: ClipRevision, content: string): Promise<void>;
  delete(clipId: string): Promise<void>;
}

const newestFirst = (a: SqlRow, b: SqlRow) => {
  const [x, y] = [String(a.created_at), String(b.created_at)];
  return x < y ? 1 : x > y ? -1 : 0;
};

export class MemoryRevisions implements RevisionRows {
  /** Rows by revision id, as the table holds them. */
  readonly rows = new Map<string, SqlRow>();

  async list(clipId: string, sealer: TextSealer, key: GroupKey | undefined) {
    return [...this.rows.values()]
      .filter((row) => row.clip_id === clipId)
      .sort(newestFirst)
      .map((row) => revisionFromRow(row, sealer, key));
  }

  async save(revision: ClipRevision, content: string): Promise<void> {
    // As the table's key does: an id another clip's revision holds is refused, not taken over.
    const holder = this.rows.get(revision.id);
    if (holder && holder.clip_id !== revision.clipId) {
      throw new Error("UNIQUE constraint failed: clip_revisions.id");
    }
    await this.delete(revision.clipId);
    const values = revisionParams(revision, content);
    const row: SqlRow = {};
    REVISION_COLUMNS.forEach((column, i) => (row[column] = values[i]));
    this.rows.set(revision.id, row);
  }

  async delete(clipId: string): Promise<void> {
    for (const [id, row] of this.rows) if (row.clip_id === clipId) this.rows.delete(id);
  }
}

export class SqlRevisions implements RevisionRows {
  constructor(private readonly db: SqlAccess) {}

  async list(clipId: string, sealer: TextSealer, key: GroupKey | undefined) {
    const rows = await this.db.select(
      "SELECT * FROM clip_revisions WHERE clip_id = $1 ORDER BY created_at DESC",
      [clipId],
    );
    return rows.map((row) => revisionFromRow(row, sealer, key));
  }

  async save(revision: ClipRevision, content: string): Promise<void> {
    await this.db.batch([
      { sql: "DELETE FROM clip_revisions WHERE clip_id = $1", params: [revision.clipId] },
      {
        sql:
          `INSERT INTO clip_revisions (${REVISION_COLUMNS.join(", ")}) ` +
          `VALUES (${placeholders(1, REVISION_COLUMNS.length)})`,
        params: revisionParams(revision, content),
      },
      {
        sql:
          "DELETE FROM clip_revisions WHERE clip_id = $1 AND id NOT IN (SELECT id FROM " +
          "clip_revisions WHERE clip_id = $1 ORDER BY created_at DESC LIMIT 1)",
        params: [revision.clipId],
      },
    ]);
  }

  async delete(clipId: string): Promise<void> {
    await this.db.execute("DELETE FROM clip_revisions WHERE clip_id = $1", [clipId]);
  }
}
