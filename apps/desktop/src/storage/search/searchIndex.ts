// The two search indexes inside the library database, kept up to date by every writer of the
// storage: the full-text rows of `clips_fts` and the sentence vectors of `clip_search_vectors`.
// Each kind of writer has one entry point here, so a new writer attaches to the index in one
// line and the statements it owes land in its own batch.
import type { Clip } from "@tarno/core/clip";
import type { ClipSummary, ClipSyncRecord, ClipAiEnrichment } from "@tarno/core/records";
import {
  aiTextOf,
  embeddingPassageOf,
  BYTES_PER_VECTOR,
  classifyIndexFailure,
  indexMismatch,
  normalizeVector,
  VECTOR_INDEX_VERSION,
  type IndexFailure,
  type IndexMismatch,
  type VectorIndexRecord,
} from "@tarno/core/search";
import { logInfo } from "../../errors/log";
import {
  chunks,
  distinct,
  FTS_ROWS_PER_INSERT,
  IDS_PER_INDEX_DELETE,
  IDS_PER_IN_LIST,
} from "../limits";
import { placeholders } from "../rows/sql";
import type { DatabaseStatement, ExecuteResult, FullTextRebuildResult, SqlRow } from "../sqlBridge";
import type { EmbedText } from "../types";

/** The connection the index works on. */
export interface IndexConnection {
  select(sql: string, params?: unknown[]): Promise<SqlRow[]>;
  execute(sql: string, params?: unknown[]): Promise<ExecuteResult>;
  executeBatch(statements: DatabaseStatement[]): Promise<number>;
  /** The core's own full-text rebuild, where the connection reaches the core. */
  rebuildFullText?(now: string, withBody: boolean): Promise<FullTextRebuildResult>;
}

/** What the index needs of the storage it serves. */
export interface IndexHost {
  conn(): Promise<IndexConnection>;
  isLive(clip: { deletedAt?: string; expiresAt?: string }): boolean;
  ftsPreviewText(clip: ClipSummary, aiText?: string): string;
  bodyText(clip: Clip | ClipSyncRecord): string;
  /** Whether rows carry their clip's body (the full-text switch is on and content can be read). */
  indexesBodies(): boolean;
  getClip(id: string): Promise<Clip | null>;
  /** Clips of stored rows; rows that fail their checks are left out. */
  projectRows(rows: readonly SqlRow[]): Clip[];
  getClipAiEnrichments(ids: readonly string[]): Promise<ClipAiEnrichment[]>;
  getKv<T>(key: string): Promise<T | null>;
  setKv(key: string, value: unknown): Promise<void>;
  nowIso(): string;
  embedText?: EmbedText;
  embeddingVersion?: () => Promise<string>;
}

/** The index fields: a change of any of them makes a clip's search entries stale. */
export interface IndexFields {
  hash: string;
  title: string;
  preview: string;
  type: string;
  sensitive: boolean;
  deletedAt: string | null;
  expiresAt: string | null;
}

export interface SemanticIndexStatus {
  available: boolean;
  indexed: number;
  indexable: number;
  modelVersion: string | null;
  expectedModelVersion: string | null;
  indexVersion: number | null;
  expectedIndexVersion: number;
  mismatch: IndexMismatch | null;
  versionMismatch: boolean;
  bytes: number;
  failure: IndexFailure | null;
}

export interface BackfillOptions {
  onProgress?: (done: number, total: number) => void;
  signal?: AbortSignal;
  batchSize?: number;
  shouldContinue?: () => boolean | Promise<boolean>;
  /** Waits between groups; tests pass their own. */
  pause?: (ms: number) => Promise<void>;
}

export const FULL_TEXT_FORMAT_KEY = "enrichedSearchIndex";
export const VECTOR_INDEX_KEY = "searchVectorIndex";
export const FULL_TEXT_FORMAT_VERSION = 3;
/** Set once every full-text row of the library is in `clips_fts_rowid`. */
export const ROW_KEYS_KEY = "fullTextRowKeys";
export const ROW_KEYS_VERSION = 1;
const BACKFILL_PAUSE_MS = 40;
/** Ids the backfill reads at once. */
const BACKFILL_PAGE = 500;
/** The clips search by meaning covers; `$1` is the time now. */
const INDEXABLE =
  "deleted_at IS NULL AND sensitive = 0 AND (expires_at IS NULL OR expires_at > $1)";
const REBUILD_PAGE = 1000;

const FTS_TABLE =
  "CREATE VIRTUAL TABLE IF NOT EXISTS clips_fts USING fts5(\n" +
  "  id UNINDEXED, title, preview, type UNINDEXED, body, tokenize='unicode61'\n)";
const FTS_INSERT = "INSERT INTO clips_fts (id,title,preview,type,body) VALUES ($1,$2,$3,$4,$5)";
// The full-text `id` is not indexed, so a row is found by its rowid, which `clips_fts_rowid`
// keeps for each clip id. The insert that follows every full-text insert records the rowids the
// rows just received: one statement's rows get consecutive rowids, the last one reported by
// `last_insert_rowid()` (the map has no rowid of its own, so writing it leaves that value alone).
const ROW_KEYS_RECORD =
  "INSERT INTO clips_fts_rowid (id, fts_rowid) SELECT id, rowid FROM clips_fts " +
  "WHERE rowid > last_insert_rowid() - $1 AND rowid <= last_insert_rowid() " +
  "ON CONFLICT(id) DO UPDATE SET fts_rowid = excluded.fts_rowid";
// Reconciles the map with the rows, whoever wrote them: entries that no longer point at a row of
// their id go, every id keeps its newest row, and rows no entry points at are removed.
const ROW_KEYS_DROP_STALE =
  "DELETE FROM clips_fts_rowid WHERE NOT EXISTS (SELECT 1 FROM clips_fts " +
  "WHERE clips_fts.rowid = clips_fts_rowid.fts_rowid AND clips_fts.id = clips_fts_rowid.id)";
const ROW_KEYS_ADOPT =
  "INSERT INTO clips_fts_rowid (id, fts_rowid) SELECT id, max(rowid) FROM clips_fts " +
  "WHERE true GROUP BY id ON CONFLICT(id) DO UPDATE SET fts_rowid = excluded.fts_rowid " +
  "WHERE fts_rowid <> excluded.fts_rowid";
const FTS_DELETE_UNKEYED =
  "DELETE FROM clips_fts WHERE rowid NOT IN (SELECT fts_rowid FROM clips_fts_rowid)";
const ROW_KEYS_DROP_GONE = "DELETE FROM clips_fts_rowid WHERE id NOT IN (SELECT id FROM clips)";
// Until the record says every row is keyed, rows are also looked for by id, which scans the table.
// The database decides inside the writer's own transaction: once keyed, the rowid bound leaves
// nothing to scan.
const KEYED_FLOOR =
  `(SELECT CASE WHEN EXISTS (SELECT 1 FROM kv WHERE key = '${ROW_KEYS_KEY}' AND ` +
  `json_extract(value, '$.version') = ${ROW_KEYS_VERSION}) THEN 9223372036854775807 ` +
  "ELSE -9223372036854775808 END)";
const VECTOR_DELETE = "DELETE FROM clip_search_vectors WHERE clip_id = $1";
const VECTOR_INSERT =
  "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) VALUES ($1,$2,$3,$4)";
const INDEX_FIELD_COLUMNS = "id,hash,title,preview,type,sensitive,deleted_at,expires_at";

export function indexFieldsOf(clip: ClipSummary): IndexFields {
  return {
    hash: clip.hash,
    title: clip.title,
    preview: clip.preview,
    type: clip.type,
    sensitive: clip.sensitive,
    deletedAt: clip.deletedAt ?? null,
    expiresAt: clip.expiresAt ?? null,
  };
}

function indexFieldsOfRow(row: SqlRow): IndexFields {
  return {
    hash: String(row.hash),
    title: String(row.title),
    preview: String(row.preview),
    type: String(row.type),
    sensitive: row.sensitive === 1,
    deletedAt: (row.deleted_at as string | null) ?? null,
    expiresAt: (row.expires_at as string | null) ?? null,
  };
}

export function sameIndexFields(a: IndexFields | undefined, b: IndexFields): boolean {
  if (!a) return false;
  return (Object.keys(b) as (keyof IndexFields)[]).every((key) => a[key] === b[key]);
}

const ignore = (work: Promise<unknown>): Promise<void> =>
  work.then(
    () => undefined,
    () => undefined,
  );

const realPause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export class SearchIndex {
  private vectorExtension: Promise<boolean> | null = null;
  private embeddingsEnabled = true;
  /** The dimension and model version the vector table was last checked for. */
  private vectorTableFor: string | null = null;

  constructor(private readonly host: IndexHost) {}

  // ---- the rows -------------------------------------------------------------------------------

  /** A clip may hold a vector only while it is live and not sensitive. */
  isEmbeddable(clip: { sensitive: boolean; deletedAt?: string; expiresAt?: string }): boolean {
    return this.host.isLive(clip) && !clip.sensitive;
  }

  ftsInsert(clip: Clip | ClipSyncRecord, aiText = ""): DatabaseStatement {
    return {
      sql: FTS_INSERT,
      params: [
        clip.id,
        clip.title,
        this.host.ftsPreviewText(clip, aiText),
        clip.type,
        this.host.bodyText(clip),
      ],
    };
  }

  /**
   * Removes the full-text rows of these ids (one delete group) with their keys. A key that no
   * longer points at a row of its id (the row was removed behind our back) removes nothing.
   */
  ftsDeletes(ids: readonly string[]): DatabaseStatement[] {
    if (ids.length === 0) return [];
    const list = placeholders(1, ids.length);
    const params = [...ids];
    return [
      {
        sql:
          "DELETE FROM clips_fts WHERE rowid IN (SELECT fts_rowid FROM clips_fts_rowid " +
          `WHERE id IN (${list})) AND id IN (${list})`,
        params,
      },
      { sql: `DELETE FROM clips_fts WHERE rowid >= ${KEYED_FLOOR} AND id IN (${list})`, params },
      { sql: `DELETE FROM clips_fts_rowid WHERE id IN (${list})`, params },
    ];
  }

  /** New full-text rows of clips with distinct ids, 100 to a statement, each with its keys. */
  ftsInserts(
    clips: readonly (Clip | ClipSyncRecord)[],
    ai: Map<string, string>,
  ): DatabaseStatement[] {
    return chunks(clips, FTS_ROWS_PER_INSERT).flatMap((part) => {
      const rows = part.map((_, row) => `(${placeholders(row * 5 + 1, 5)})`);
      return [
        {
          sql: `INSERT INTO clips_fts (id,title,preview,type,body) VALUES ${rows.join(", ")}`,
          params: part.flatMap((clip) => this.ftsInsert(clip, ai.get(clip.id)).params),
        },
        { sql: ROW_KEYS_RECORD, params: [part.length] },
      ];
    });
  }

  /** The AI text of each clip that has an enrichment row and is not sensitive. */
  async aiTexts(clips: readonly ClipSummary[]): Promise<Map<string, string>> {
    const ids = clips.filter((clip) => !clip.sensitive).map((clip) => clip.id);
    const texts = new Map<string, string>();
    if (ids.length === 0) return texts;
    for (const record of await this.host.getClipAiEnrichments(ids)) {
      const text = aiTextOf(record);
      if (text !== "") texts.set(record.clipId, text);
    }
    return texts;
  }

  /** The index fields as stored, for the ids that have a row. */
  async storedIndexFields(ids: readonly string[]): Promise<Map<string, IndexFields>> {
    const handle = await this.host.conn();
    const fields = new Map<string, IndexFields>();
    for (const part of chunks(distinct(ids), IDS_PER_IN_LIST)) {
      const rows = await handle.select(
        `SELECT ${INDEX_FIELD_COLUMNS} FROM clips WHERE id IN (${placeholders(1, part.length)})`,
        part,
      );
      for (const row of rows) fields.set(String(row.id), indexFieldsOfRow(row));
    }
    return fields;
  }

  private async rowStatements(
    clip: Clip | ClipSyncRecord,
    aiText = "",
  ): Promise<DatabaseStatement[]> {
    const statements = this.ftsDeletes([clip.id]);
    if (this.host.isLive(clip)) {
      statements.push(...this.ftsInserts([clip], new Map([[clip.id, aiText]])));
    }
    return statements;
  }

  // ---- one entry point per kind of writer ------------------------------------------------------

  /** The capture commit's share of its batch: the clip's new full-text row. */
  async captureStatements(clip: Clip): Promise<DatabaseStatement[]> {
    // A re-copied clip keeps what enrichment learned about it; a new one has nothing to read.
    const recopied = clip.meta.lastCopiedAt !== undefined;
    const ai = recopied ? await this.aiTexts([clip]) : new Map<string, string>();
    return this.rowStatements(clip, ai.get(clip.id));
  }

  /** After the capture commit: the clip's vector, not awaited. */
  afterCapture(clip: Clip): void {
    if (this.isEmbeddable(clip)) this.embedInBackground(clip);
  }

  /** A mutation batch's share: new full-text rows, and vectors of clips no longer embeddable. */
  async mutationStatements(clips: readonly Clip[]): Promise<DatabaseStatement[]> {
    const ai = await this.aiTexts(clips);
    const last = new Map(clips.map((clip) => [clip.id, clip]));
    const statements: DatabaseStatement[] = [];
    for (const part of chunks([...last.keys()], IDS_PER_INDEX_DELETE)) {
      statements.push(...this.ftsDeletes(part));
    }
    const live = [...last.values()].filter((clip) => this.host.isLive(clip));
    statements.push(...this.ftsInserts(live, ai));
    const unsearchable = clips.filter((clip) => !this.isEmbeddable(clip));
    if (unsearchable.length > 0 && (await this.hasVectorTable())) {
      for (const clip of unsearchable) statements.push({ sql: VECTOR_DELETE, params: [clip.id] });
    }
    return statements;
  }

  /** After a mutation commit: every embeddable clip is embedded again, not awaited. */
  afterMutation(clips: readonly Clip[]): void {
    for (const clip of clips) if (this.isEmbeddable(clip)) this.embedInBackground(clip);
  }

  /** A sync batch's share, for the clips whose index fields changed. */
  async syncBatchStatements(clips: readonly ClipSyncRecord[]): Promise<DatabaseStatement[]> {
    const before = await this.storedIndexFields(clips.map((clip) => clip.id));
    const changed = clips.filter(
      (clip) => !sameIndexFields(before.get(clip.id), indexFieldsOf(clip)),
    );
    if (changed.length === 0) return [];
    const ai = await this.aiTexts(changed);
    const vectors = await this.hasVectorTable();
    // A clip listed twice gets one row, its last state's; rows go and come a group at a time, so
    // a range of received clips costs a few statements rather than a few per clip.
    const last = [...new Map(changed.map((clip) => [clip.id, clip])).values()];
    const statements: DatabaseStatement[] = [];
    for (const part of chunks(last, IDS_PER_INDEX_DELETE)) {
      const ids = part.map((clip) => clip.id);
      statements.push(...this.ftsDeletes(ids));
      if (vectors) {
        statements.push({
          sql: `DELETE FROM clip_search_vectors WHERE clip_id IN (${placeholders(1, ids.length)})`,
          params: ids,
        });
      }
    }
    statements.push(
      ...this.ftsInserts(
        last.filter((clip) => this.host.isLive(clip)),
        ai,
      ),
    );
    return statements;
  }

  /** After a single clip was written over `before`: reindexed when its index fields changed. */
  async afterUpsert(clip: Clip, before: IndexFields | undefined): Promise<void> {
    if (!sameIndexFields(before, indexFieldsOf(clip))) await this.indexClip(clip);
  }

  /** A batch upsert: rows deleted 200 ids at a time, live ones inserted 100 rows at a time. */
  async rewriteRows(clips: readonly Clip[]): Promise<void> {
    const handle = await this.host.conn();
    // A clip listed twice gets one row, its last state's.
    const last = [...new Map(clips.map((clip) => [clip.id, clip])).values()];
    for (const part of chunks(last, IDS_PER_INDEX_DELETE)) {
      await ignore(handle.executeBatch(this.ftsDeletes(part.map((clip) => clip.id))));
    }
    const live = last.filter((clip) => this.host.isLive(clip));
    const ai = await this.aiTexts(live).catch(() => new Map<string, string>());
    for (const part of chunks(live, FTS_ROWS_PER_INSERT)) {
      // The rows and their keys in one batch: nothing may insert between them.
      await ignore(handle.executeBatch(this.ftsInserts(part, ai)));
    }
    const unsearchable = clips.filter((clip) => !this.isEmbeddable(clip));
    if (unsearchable.length > 0 && (await this.hasVectorTable())) {
      for (const part of chunks(unsearchable, IDS_PER_INDEX_DELETE)) {
        await ignore(
          handle.execute(
            `DELETE FROM clip_search_vectors WHERE clip_id IN (${placeholders(1, part.length)})`,
            part.map((clip) => clip.id),
          ),
        );
      }
    }
  }

  /** A hard delete's share of the batch for one group of at most 400 ids. */
  async deleteStatements(ids: readonly string[]): Promise<DatabaseStatement[]> {
    const list = placeholders(1, ids.length);
    const statements = this.ftsDeletes(ids);
    // The table appears with the first vector: deleting from a missing one would fail the batch.
    if (await this.hasVectorTable()) {
      statements.push({
        sql: `DELETE FROM clip_search_vectors WHERE clip_id IN (${list})`,
        params: [...ids],
      });
    }
    return statements;
  }

  /** An enrichment row was saved or deleted: the clip's entries follow it. */
  async enrichmentChanged(clipId: string, saved: boolean): Promise<void> {
    const clip = await this.host.getClip(clipId);
    if (clip) await this.indexClip(clip, saved);
    else if (!saved) await this.removeSearchIndex(clipId);
  }

  /** The derived-data clean-up: rows of clips that are gone, vectors of clips not embeddable. */
  async cleanupDerived(): Promise<{ search: number; embeddings: number }> {
    const handle = await this.host.conn();
    const search = await this.reconcileRowKeys(
      "DELETE FROM clips_fts WHERE id NOT IN (SELECT id FROM clips) OR " +
        "rowid NOT IN (SELECT fts_rowid FROM clips_fts_rowid)",
    );
    let embeddings = 0;
    if (await this.detectVectorExtension()) {
      try {
        embeddings = (
          await handle.execute(
            "DELETE FROM clip_search_vectors WHERE clip_id NOT IN (SELECT id FROM clips WHERE " +
              "sensitive = 0 AND deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1))",
            [this.host.nowIso()],
          )
        ).rowsAffected;
      } catch {
        embeddings = 0;
      }
    }
    return { search, embeddings };
  }

  /**
   * Brings `clips_fts_rowid` in line with the full-text rows, whoever wrote or removed them: keys
   * that no longer point at a row of their id go, each id keys its newest row, `removal` deletes
   * the rows no key points at (and any others it names), and keys of clips that are gone go.
   * Then every row is keyed, and the record says so. Answers how many rows `removal` deleted.
   */
  private async reconcileRowKeys(removal: string): Promise<number> {
    const handle = await this.host.conn();
    await handle.executeBatch([
      { sql: ROW_KEYS_DROP_STALE, params: [] },
      { sql: ROW_KEYS_ADOPT, params: [] },
    ]);
    const removed = await handle.execute(removal);
    await handle.executeBatch([{ sql: ROW_KEYS_DROP_GONE, params: [] }, this.rowsKeyedRecord()]);
    return removed.rowsAffected;
  }

  private rowsKeyedRecord(): DatabaseStatement {
    return {
      sql: "INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2",
      params: [ROW_KEYS_KEY, JSON.stringify({ version: ROW_KEYS_VERSION })],
    };
  }

  /** Both entries of one clip renewed: the full-text row with its AI text, then its vector. */
  async indexClip(clip: Clip, embed = true): Promise<void> {
    const handle = await this.host.conn();
    const ai = this.host.isLive(clip) ? await this.aiTexts([clip]) : null;
    // The old row goes in the batch that writes the new one: two renewals of one clip at once
    // (a job and the launch sweep enriching the same picture) must not leave two rows.
    await ignore(
      handle.executeBatch([
        ...this.ftsDeletes([clip.id]),
        ...(ai ? this.ftsInserts([clip], ai) : []),
      ]),
    );
    await ignore(handle.execute(VECTOR_DELETE, [clip.id]));
    if (embed && this.isEmbeddable(clip)) await this.embedAndStore(clip, { knownAbsent: true });
  }

  async removeSearchIndex(id: string): Promise<void> {
    const handle = await this.host.conn();
    await ignore(handle.executeBatch(this.ftsDeletes([id])));
    await ignore(handle.execute(VECTOR_DELETE, [id]));
  }

  // ---- the full-text format and switch ----------------------------------------------------------

  /** Re-creates a full-text table of an older layout (one without `body`). */
  async migrateFtsSchema(): Promise<void> {
    const handle = await this.host.conn();
    const columns = await handle.select("PRAGMA table_info(clips_fts)").catch(() => []);
    if (columns.length === 0 || columns.some((column) => column.name === "body")) return;
    await handle.execute("DROP TABLE IF EXISTS clips_fts");
    await handle.execute(FTS_TABLE);
    await ignore(handle.execute("DELETE FROM clips_fts_rowid"));
  }

  /** Rebuilds the full-text rows when clips exist and the rows are missing or of another format. */
  async ensureSearchIndex(): Promise<void> {
    const handle = await this.host.conn();
    const count = async (table: string) => {
      try {
        const rows = await handle.select(`SELECT COUNT(*) as count FROM ${table}`);
        return Number(rows[0]?.count ?? 0);
      } catch {
        return 0;
      }
    };
    const clips = await count("clips");
    const rows = await count("clips_fts");
    const format = await this.host
      .getKv<{ version?: unknown }>(FULL_TEXT_FORMAT_KEY)
      .catch(() => null);
    if (clips > 0 && (rows === 0 || format?.version !== FULL_TEXT_FORMAT_VERSION)) {
      await this.rebuildSearchIndex();
    }
    await this.keyRows();
  }

  /**
   * Once per library: keys the rows written before the map existed. Writers keep both lookups
   * until the record says every row is keyed; a row an older writer left twice keeps its newest.
   */
  async keyRows(): Promise<void> {
    const record = await this.host.getKv<{ version?: unknown }>(ROW_KEYS_KEY).catch(() => null);
    if (record?.version === ROW_KEYS_VERSION) return;
    await this.reconcileRowKeys(FTS_DELETE_UNKEYED);
  }

  /** Every full-text row written again, e.g. after the full-text switch changed. */
  async rebuildSearchIndex(): Promise<void> {
    await this.rebuildFtsIndex();
    await ignore(this.host.setKv(FULL_TEXT_FORMAT_KEY, { version: FULL_TEXT_FORMAT_VERSION }));
  }

  /** Every live clip's row written again, without AI text unless enrichment has some. */
  async rebuildFtsIndex(): Promise<void> {
    const handle = await this.host.conn();
    if (handle.rebuildFullText) {
      // The core writes the rows from the clips where they lie; carrying every clip over the bridge
      // and back took four times as long as listing them.
      const { leftToPages } = await handle.rebuildFullText(
        this.host.nowIso(),
        this.host.indexesBodies(),
      );
      for (const part of chunks(leftToPages, IDS_PER_IN_LIST)) {
        const rows = await handle.select(
          `SELECT * FROM clips WHERE id IN (${placeholders(1, part.length)})`,
          part,
        );
        await this.rewriteRowsOf(handle, rows);
      }
      return;
    }
    await this.rebuildFtsIndexInPages();
  }

  /** The same rebuild made in the pages, a page of clips at a time. */
  async rebuildFtsIndexInPages(): Promise<void> {
    const handle = await this.host.conn();
    // Emptied together with its keys, the table holds keyed rows only: every writer keys the rows
    // it inserts.
    await ignore(
      handle.executeBatch([
        { sql: "DELETE FROM clips_fts", params: [] },
        { sql: "DELETE FROM clips_fts_rowid", params: [] },
        this.rowsKeyedRecord(),
      ]),
    );
    // Walked in rowid order: any other order sorts the whole table for every page.
    for (let after = 0; ;) {
      const rows = await handle.select(
        "SELECT rowid AS walk_rowid, * FROM clips WHERE rowid > $1 ORDER BY rowid LIMIT $2",
        [after, REBUILD_PAGE],
      );
      if (rows.length === 0) break;
      after = Number(rows[rows.length - 1]!.walk_rowid);
      await this.rewriteRowsOf(handle, rows);
      if (rows.length < REBUILD_PAGE) break;
    }
  }

  /** The rows of these stored clips written again, those of clips no longer live left out. */
  private async rewriteRowsOf(handle: IndexConnection, rows: readonly SqlRow[]): Promise<void> {
    const live = this.host.projectRows(rows).filter((clip) => this.host.isLive(clip));
    const ai = await this.aiTexts(live);
    // A writer may have given one of these clips a row since the table was emptied.
    const statements = [
      ...chunks(live, IDS_PER_INDEX_DELETE).flatMap((part) =>
        this.ftsDeletes(part.map((clip) => clip.id)),
      ),
      ...this.ftsInserts(live, ai),
    ];
    if (statements.length > 0) await handle.executeBatch(statements);
  }

  // ---- the vector table -------------------------------------------------------------------------

  /** Whether sqlite-vec answers on this connection; asked once. */
  detectVectorExtension(): Promise<boolean> {
    this.vectorExtension ??= this.host
      .conn()
      .then((handle) => handle.select("SELECT vec_version() AS version"))
      .then(
        () => true,
        () => false,
      );
    return this.vectorExtension;
  }

  async hasVectorTable(): Promise<boolean> {
    try {
      const handle = await this.host.conn();
      const rows = await handle.select(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'clip_search_vectors'",
      );
      return rows.length > 0;
    } catch {
      return false;
    }
  }

  private async currentEmbeddingVersion(): Promise<string | undefined> {
    try {
      return (await this.host.embeddingVersion?.()) ?? undefined;
    } catch {
      return undefined;
    }
  }

  private async vectorRecord(): Promise<VectorIndexRecord | null> {
    try {
      const record = await this.host.getKv<VectorIndexRecord>(VECTOR_INDEX_KEY);
      return typeof record === "object" && record !== null ? record : null;
    } catch {
      return null;
    }
  }

  /**
   * Makes sure the table exists for this dimension and the current model version, dropping one
   * made for another. False when the extension is missing or the table cannot be made.
   */
  async ensureVectorTable(dimension: number): Promise<boolean> {
    if (!Number.isInteger(dimension) || dimension <= 0) return false;
    if (!(await this.detectVectorExtension())) return false;
    const version = await this.currentEmbeddingVersion();
    const wanted = `${dimension}\u0000${version ?? ""}`;
    if (this.vectorTableFor === wanted && (await this.hasVectorTable())) return true;
    const handle = await this.host.conn();
    const stored = await this.vectorRecord();
    const exists = await this.hasVectorTable();
    const differs = <T>(a: T | undefined, b: T | undefined) =>
      a !== undefined && b !== undefined && a !== b;
    const keeps =
      exists && !differs(stored?.dimensions, dimension) && !differs(stored?.modelVersion, version);
    if (!keeps) {
      if (exists) {
        logInfo("semantic.index.reset", {
          storedDimensions: stored?.dimensions ?? null,
          dimensions: dimension,
          storedModelVersion: stored?.modelVersion ?? null,
          modelVersion: version ?? null,
        });
        await ignore(handle.execute("DROP TABLE IF EXISTS clip_search_vectors"));
      }
      await ignore(
        handle.execute(
          "CREATE VIRTUAL TABLE IF NOT EXISTS clip_search_vectors USING vec0(" +
            `embedding float[${dimension}], clip_id TEXT, clip_type TEXT, pinned INTEGER)`,
        ),
      );
      if (!(await this.hasVectorTable())) return false;
      await ignore(
        this.host.setKv(VECTOR_INDEX_KEY, {
          provider: "sqlite-vec",
          dimensions: dimension,
          modelVersion: version ?? stored?.modelVersion,
        }),
      );
    }
    this.vectorTableFor = wanted;
    return true;
  }

  async upsertVectorIndex(
    clip: ClipSummary,
    vector: readonly number[],
    options: { knownAbsent?: boolean } = {},
  ): Promise<void> {
    if (!(await this.ensureVectorTable(vector.length))) return;
    const handle = await this.host.conn();
    if (!options.knownAbsent) await ignore(handle.execute(VECTOR_DELETE, [clip.id]));
    await handle
      .execute(VECTOR_INSERT, [JSON.stringify(vector), clip.id, clip.type, clip.pinned ? 1 : 0])
      .catch(() => {
        // The table may have been dropped by another window; check it again next time.
        this.vectorTableFor = null;
      });
  }

  async searchTextFor(clip: ClipSummary): Promise<string> {
    const ai = await this.aiTexts([clip]).catch(() => new Map<string, string>());
    return embeddingPassageOf(clip, ai.get(clip.id) ?? "");
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.embeddingsEnabled = enabled;
  }

  /** Embeds the clip's passage and stores it; false when no vector came back. */
  async embedAndStore(
    clip: ClipSummary,
    options: { knownAbsent?: boolean } = {},
  ): Promise<boolean> {
    if (!this.embeddingsEnabled || !this.host.embedText) return false;
    const vector = await this.embed(await this.searchTextFor(clip), "passage");
    if (!vector) return false;
    await this.upsertVectorIndex(clip, normalizeVector(vector), options);
    return true;
  }

  /** The embedding of a text, or nothing: a failure or an empty list is no vector. */
  async embed(text: string, kind: "passage" | "query"): Promise<number[] | null> {
    if (!this.host.embedText) return null;
    try {
      const vector = await this.host.embedText(text, kind);
      return Array.isArray(vector) && vector.length > 0 ? vector : null;
    } catch {
      return null;
    }
  }

  private embedInBackground(clip: Clip): void {
    void this.embedAndStore(clip).catch(() => undefined);
  }

  // ---- versions, status and backfill -------------------------------------------------------------

  /** How many clips search by meaning covers, counted in storage. */
  private async indexableCount(): Promise<number> {
    const handle = await this.host.conn();
    const rows = await handle.select(`SELECT COUNT(*) AS n FROM clips WHERE ${INDEXABLE}`, [
      this.host.nowIso(),
    ]);
    return Number(rows[0]?.n ?? 0);
  }

  async indexVersions(): Promise<{
    stored: VectorIndexRecord | null;
    expected: { indexVersion: number; modelVersion?: string };
  }> {
    const stored = await this.vectorRecord();
    const modelVersion = await this.currentEmbeddingVersion();
    return {
      stored,
      expected:
        modelVersion === undefined
          ? { indexVersion: VECTOR_INDEX_VERSION }
          : { indexVersion: VECTOR_INDEX_VERSION, modelVersion },
    };
  }

  /** Counts of stored vectors: all of them, and those of clips still indexable. */
  private async vectorCounts(): Promise<{ stored: number; indexed: number }> {
    if (!(await this.hasVectorTable())) return { stored: 0, indexed: 0 };
    const handle = await this.host.conn();
    try {
      const rows = await handle.select(
        "SELECT (SELECT COUNT(*) FROM clip_search_vectors) AS stored, " +
          `(SELECT COUNT(*) FROM clips WHERE ${INDEXABLE} AND ` +
          "id IN (SELECT clip_id FROM clip_search_vectors)) AS indexed",
        [this.host.nowIso()],
      );
      return { stored: Number(rows[0]?.stored ?? 0), indexed: Number(rows[0]?.indexed ?? 0) };
    } catch {
      return { stored: 0, indexed: 0 };
    }
  }

  /**
   * Indexable clips without a vector after `afterId`, in id order, a page at a time: a large
   * library's id lists are never held whole for the backfill.
   */
  private async unembeddedIds(afterId: string, limit: number): Promise<string[]> {
    const handle = await this.host.conn();
    const rows = await handle.select(
      `SELECT id FROM clips WHERE ${await this.unembedded()} AND id > $2 ORDER BY id LIMIT $3`,
      [this.host.nowIso(), afterId, limit],
    );
    return rows.map((row) => String(row.id));
  }

  private async unembeddedCount(): Promise<number> {
    const handle = await this.host.conn();
    const rows = await handle.select(
      `SELECT COUNT(*) AS n FROM clips WHERE ${await this.unembedded()}`,
      [this.host.nowIso()],
    );
    return Number(rows[0]?.n ?? 0);
  }

  /** The filter of indexable clips without a stored vector; `$1` is the time now. */
  private async unembedded(): Promise<string> {
    return (await this.hasVectorTable())
      ? `${INDEXABLE} AND id NOT IN (SELECT clip_id FROM clip_search_vectors)`
      : INDEXABLE;
  }

  async semanticIndexStatus(): Promise<SemanticIndexStatus> {
    const indexable = await this.indexableCount();
    const { stored, expected } = await this.indexVersions();
    const mismatch = indexMismatch(stored, expected);
    const base = {
      indexable,
      modelVersion: stored?.modelVersion ?? null,
      expectedModelVersion: expected.modelVersion ?? null,
      indexVersion: stored?.indexVersion ?? null,
      expectedIndexVersion: expected.indexVersion,
      mismatch,
      versionMismatch: mismatch !== null,
      failure: stored?.failure ?? null,
    };
    if (!(await this.detectVectorExtension()))
      return { ...base, available: false, indexed: 0, bytes: 0 };
    const vectors = await this.vectorCounts();
    const indexed = mismatch ? 0 : vectors.indexed;
    return { ...base, available: true, indexed, bytes: vectors.stored * BYTES_PER_VECTOR };
  }

  async recordIndexFailure(code: IndexFailure): Promise<void> {
    const stored = (await this.vectorRecord()) ?? { provider: "sqlite-vec" as const };
    await ignore(this.host.setKv(VECTOR_INDEX_KEY, { ...stored, failure: code }));
  }

  async invalidateSemanticIndex(): Promise<void> {
    const handle = await this.host.conn();
    await ignore(handle.execute("DROP TABLE IF EXISTS clip_search_vectors"));
    this.vectorTableFor = null;
    await ignore(this.host.setKv(VECTOR_INDEX_KEY, null));
  }

  /** Embeds every indexable clip that has no vector yet, pausing between groups. */
  async backfillEmbeddings(options: BackfillOptions = {}): Promise<SemanticIndexStatus> {
    if (!this.host.embedText || !(await this.detectVectorExtension()))
      return this.semanticIndexStatus();
    const batchSize = options.batchSize ?? 16;
    const pause = options.pause ?? realPause;
    try {
      if ((await this.semanticIndexStatus()).mismatch) await this.invalidateSemanticIndex();
      if (!(await this.embed("tarno", "query"))) {
        await this.recordIndexFailure("model-missing");
        return this.semanticIndexStatus();
      }
      const total = await this.unembeddedCount();
      let done = 0;
      // Ids read a page at a time from where the last page ended, each page re-checked against
      // the vectors stored since; no more than the count taken at the start are embedded.
      for (let afterId = ""; done < total;) {
        const page = await this.unembeddedIds(afterId, Math.min(BACKFILL_PAGE, total - done));
        if (page.length === 0) break;
        afterId = page[page.length - 1]!;
        for (const id of page) {
          if (options.signal?.aborted) {
            await this.recordIndexFailure("cancelled");
            return this.semanticIndexStatus();
          }
          const clip = await this.host.getClip(id);
          if (clip && this.isEmbeddable(clip)) {
            await this.embedAndStore(clip, { knownAbsent: true });
          }
          done += 1;
          options.onProgress?.(done, total);
          if (done % batchSize === 0) {
            await pause(BACKFILL_PAUSE_MS);
            if (options.shouldContinue && !(await options.shouldContinue())) {
              await this.recordIndexFailure("cancelled");
              return this.semanticIndexStatus();
            }
          }
        }
      }
      const stored = (await this.vectorRecord()) ?? { provider: "sqlite-vec" as const };
      const { failure: _dropped, ...rest } = stored;
      const modelVersion = await this.currentEmbeddingVersion();
      await this.host.setKv(VECTOR_INDEX_KEY, {
        ...rest,
        indexVersion: VECTOR_INDEX_VERSION,
        ...(modelVersion === undefined ? {} : { modelVersion }),
      });
      return this.semanticIndexStatus();
    } catch (error) {
      await this.recordIndexFailure(
        classifyIndexFailure(error instanceof Error ? error.message : String(error)),
      );
      return this.semanticIndexStatus();
    }
  }
}
