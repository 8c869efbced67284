// The pages' storage over the encrypted database: every read and write of the library goes
// through here as SQL with numbered placeholders, and writes that must land together are one
// batch. Busy databases are retried, broken rows left out and reported once.
import type { GroupKey } from "@tarno/core/crypto";
import { logDebug, logWarn } from "../errors/log";
import type { Clip } from "@tarno/core/clip";
import {
  clipFromRow,
  clipParams,
  CLIP_COLUMNS,
  summaryFromRow,
  SUMMARY_COLUMNS,
  syncRecordFromRow,
  type ClipSummary,
  type ClipSyncRecord,
  type InvalidClipRecord,
  type Collection,
  type OutboxBody,
  revisionFromRow,
} from "@tarno/core/records";
import { collectionWrite, SqlCollections } from "./rows/collections";
import { SqlDevices } from "./rows/devices";
import { SqlEnrichments } from "./rows/enrichments";
import { SqlRevisions } from "./rows/revisions";
import { placeholders, upsertSql, type SqlAccess } from "./rows/sql";
import { outboxInsert, SqlOutbox } from "./rows/outbox";
import { clipListStatement, syncClipIdsStatement } from "./rows/clipLists";
import { SqlPurges } from "./rows/purges";
import { SqlSyncRows } from "./rows/sync";
import { SqlThumbnails } from "./rows/thumbnails";
import { retryLocked, withTimeout, type Sleep, realSleep } from "./retry";
import {
  nativeSqlBridge,
  type DatabaseStatement,
  type ExecuteResult,
  type SqlBridge,
  type SqlRow,
} from "./sqlBridge";
import {
  BUSY_TIMEOUT_MS,
  chunks,
  CLIPS_PER_UPSERT,
  CONVERSION_STEP,
  distinct,
  DUPLICATE_LOOKUP_TIMEOUT_MS,
  IDS_PER_IN_LIST,
  settingsKeyPath,
  StorageCore,
} from "./storageCore";
import type { SearchHit } from "@tarno/core/search";
import { SearchIndex, type BackfillOptions, type SemanticIndexStatus } from "./search/searchIndex";
import { SqlSearch } from "./search/sqlSearch";
import {
  SYNC_UNAVAILABLE,
  type ClipListQuery,
  type DerivedCleanup,
  type InlineContentReport,
  type PageStorage,
  type SearchOptions,
  type StorageConfig,
  type StorageUsage,
  type SyncBatch,
  type SyncClipIdOptions,
  type SyncStatements,
} from "./types";

/** The connection object: the three SQL calls with parameters defaulting to none. */
export interface DatabaseHandle {
  select(sql: string, params?: unknown[]): Promise<SqlRow[]>;
  execute(sql: string, params?: unknown[]): Promise<ExecuteResult>;
  /** Runs the statements in one transaction; answers the rows they changed. */
  executeBatch(statements: DatabaseStatement[]): Promise<number>;
  rebuildFullText?: SqlBridge["rebuildFullText"];
}

export interface SqliteStorageConfig extends StorageConfig {
  bridge?: SqlBridge;
  /** Device sync's bookkeeping statements. */
  sync?: SyncStatements;
  sleep?: Sleep;
}

/** The last-copied sort key; the library's indexes are built on this exact text. */

const CLIP_UPSERT_SQL = upsertSql("clips", CLIP_COLUMNS, "id");

/** Rows the invalid-record scan reads at once. */
const INVALID_SCAN_PAGE = 1000;
const BLOB_ID = /(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])/g;

export class SqliteStorage extends StorageCore implements PageStorage {
  private readonly bridge: SqlBridge;
  private readonly sync: SyncStatements | undefined;
  private readonly sleep: Sleep;
  private handle: Promise<DatabaseHandle> | null = null;
  private readonly db: SqlAccess = {
    select: (sql, params) => this.select(sql, params),
    execute: (sql, params) => this.execute(sql, params),
    batch: (statements) => this.batch(statements),
  };
  protected readonly revisionRows = new SqlRevisions(this.db);
  protected readonly enrichmentRows = new SqlEnrichments(this.db);
  protected readonly thumbnailRows = new SqlThumbnails(this.db);
  protected readonly collectionRows = new SqlCollections(this.db);
  protected readonly deviceRows = new SqlDevices(this.db);
  protected readonly syncRows: SqlSyncRows;
  protected readonly outboxRows: SqlOutbox;
  protected readonly purgeRows: SqlPurges;
  /** The full-text rows and vectors every writer keeps up to date. */
  readonly index: SearchIndex;
  private readonly search: SqlSearch;

  constructor(config: SqliteStorageConfig = {}) {
    super(config);
    this.bridge = config.bridge ?? nativeSqlBridge();
    this.sync = config.sync;
    this.sleep = config.sleep ?? realSleep;
    this.purgeRows = new SqlPurges(this.db, this.sync, (label, work) =>
      this.retryLocked(label, work),
    );
    this.outboxRows = new SqlOutbox(this.db, (label, work) => this.retryLocked(label, work));
    this.syncRows = new SqlSyncRows(this.db, this.sync, (label, work) =>
      this.retryLocked(label, work),
    );
    this.index = new SearchIndex({
      conn: () => this.conn(),
      isLive: (clip) => this.isLive(clip),
      ftsPreviewText: (clip, aiText) => this.ftsPreviewText(clip, aiText),
      bodyText: (clip) => this.bodyText(clip),
      indexesBodies: () => this.indexesBodies(),
      getClip: (id) => this.getClip(id),
      projectRows: (rows) => this.projectClips(rows, this.key()),
      getClipAiEnrichments: (ids) => this.getClipAiEnrichments(ids),
      getKv: (key) => this.getKv(key),
      setKv: (key, value) => this.setKv(key, value),
      nowIso: () => this.nowIso(),
      embedText: config.embedText,
      embeddingVersion: config.embeddingVersion,
    });
    this.search = new SqlSearch(
      {
        conn: () => this.conn(),
        projectRows: (rows) => this.projectClips(rows, this.key()),
        bodyText: (clip) => this.bodyText(clip),
        listClips: (query) => this.listClips(query),
        getClipAiEnrichments: (ids) => this.getClipAiEnrichments(ids),
        listCollections: () => this.listCollections(),
        nowIso: () => this.nowIso(),
      },
      this.index,
    );
  }

  // ---- connection and core ----------------------------------------------------------------

  conn(): Promise<DatabaseHandle> {
    this.handle ??= (async () => {
      const bridge = this.bridge;
      const handle: DatabaseHandle = {
        select: (sql, params = []) => bridge.select(sql, params),
        execute: (sql, params = []) => bridge.execute(sql, params),
        executeBatch: async (statements) => (await bridge.executeBatch(statements)).rowsAffected,
        ...(bridge.rebuildFullText && {
          rebuildFullText: bridge.rebuildFullText.bind(bridge),
        }),
      };
      // The write connection already runs with both; a refusal changes nothing.
      await handle.execute(`PRAGMA busy_timeout = ${BUSY_TIMEOUT_MS}`).catch(() => undefined);
      await handle.execute("PRAGMA journal_mode = WAL").catch(() => undefined);
      return handle;
    })();
    return this.handle;
  }

  retryLocked<T>(label: string, work: () => Promise<T>): Promise<T> {
    return retryLocked(label, work, this.sleep);
  }

  private async select(sql: string, params: unknown[] = []): Promise<SqlRow[]> {
    return (await this.conn()).select(sql, params);
  }

  private async execute(sql: string, params: unknown[] = []): Promise<ExecuteResult> {
    return (await this.conn()).execute(sql, params);
  }

  private async batch(statements: DatabaseStatement[]): Promise<number> {
    return (await this.conn()).executeBatch(statements);
  }

  private syncStatements(): SyncStatements {
    if (!this.sync) throw new Error(SYNC_UNAVAILABLE);
    return this.sync;
  }

  async init(): Promise<void> {
    await this.conn();
    if (this.config.schemaMaintenance === false) {
      logDebug("storage.init.skipMaintenance");
      return;
    }
    await this.runMaintenance();
  }

  /** The full-text layout, the revision trim, the inline-content move and the search index. */
  async runMaintenance(): Promise<void> {
    const handle = await this.conn();
    await this.index.migrateFtsSchema();
    await handle
      .execute(
        "DELETE FROM clip_revisions WHERE id NOT IN (SELECT id FROM (SELECT id, ROW_NUMBER() " +
          "OVER (PARTITION BY clip_id ORDER BY created_at DESC) AS n FROM clip_revisions) WHERE n = 1)",
      )
      .catch(() => undefined);
    await handle
      .execute("DELETE FROM clip_revisions WHERE reason <> 'conflict'")
      .catch(() => undefined);
    await this.migrateInlineContentToSqlCipher();
    await this.index.detectVectorExtension();
    await this.index.ensureSearchIndex();
  }

  // ---- search -------------------------------------------------------------------------------

  searchClips(text: string, options: SearchOptions = {}): Promise<SearchHit[]> {
    return this.search.searchClips(text, options);
  }

  searchFts(text: string, options: SearchOptions = {}): Promise<SearchHit[]> {
    return this.search.searchFts(text, options);
  }

  /** Meaning hits for `text` blended into the given keyword hits; those alone on any failure. */
  blendSemantic(
    text: string,
    keywordHits: readonly SearchHit[],
    options: SearchOptions = {},
  ): Promise<SearchHit[]> {
    return this.search.blendSemantic(text, keywordHits, options);
  }

  /** The nearest clips to a unit vector, or null when the vector table cannot answer. */
  searchVectorIndex(vector: readonly number[], options: SearchOptions = {}) {
    return this.search.searchVectorIndex(vector, options);
  }

  docsFor(rows: readonly SqlRow[]) {
    return this.search.docsFor(rows);
  }

  rebuildSearchIndex(): Promise<void> {
    return this.index.rebuildSearchIndex();
  }

  setEmbeddingsEnabled(enabled: boolean): void {
    this.index.setEmbeddingsEnabled(enabled);
  }

  semanticIndexStatus(): Promise<SemanticIndexStatus> {
    return this.index.semanticIndexStatus();
  }

  backfillEmbeddings(options?: BackfillOptions): Promise<SemanticIndexStatus> {
    return this.index.backfillEmbeddings(options);
  }

  invalidateSemanticIndex(): Promise<void> {
    return this.index.invalidateSemanticIndex();
  }

  // ---- statements ---------------------------------------------------------------------------

  clipRecordWrite(clip: ClipSummary, content: string, html: string | null): DatabaseStatement {
    return { sql: CLIP_UPSERT_SQL, params: clipParams(clip, content, html) };
  }

  clipWrite(clip: Clip): DatabaseStatement {
    return this.clipRecordWrite(clip, this.clipPlaintext(clip), this.htmlPlaintext(clip));
  }

  protected async enrichmentChanged(clipId: string, saved: boolean): Promise<void> {
    await this.index.enrichmentChanged(clipId, saved);
  }

  // ---- clip writes --------------------------------------------------------------------------

  async upsertClip(clip: Clip): Promise<void> {
    const write = this.clipWrite(clip);
    const before = (await this.index.storedIndexFields([clip.id])).get(clip.id);
    await this.execute(write.sql, write.params);
    await this.index.afterUpsert(clip, before);
  }

  async commitCapture(clip: Clip, outboxBodies: readonly OutboxBody[]): Promise<void> {
    const statements = [
      this.clipWrite(clip),
      ...outboxBodies.map((body) => outboxInsert(body)),
      ...(await this.index.captureStatements(clip)),
    ];
    await this.retryLocked("commitCapture", async () => {
      logDebug("storage.commitCapture.begin", {
        id: clip.id.slice(0, 8),
        type: clip.type,
        bodies: outboxBodies.length,
      });
      await this.batch(statements);
      logDebug("storage.commitCapture.commit", { id: clip.id, type: clip.type });
    });
    this.index.afterCapture(clip);
  }

  async commitClipMutations(
    clips: readonly Clip[],
    outboxBodies: readonly OutboxBody[],
  ): Promise<void> {
    if (clips.length === 0 && outboxBodies.length === 0) return;
    const statements: DatabaseStatement[] = [
      ...clips.map((clip) => this.clipWrite(clip)),
      ...outboxBodies.map((body) => outboxInsert(body)),
    ];
    statements.push(...(await this.index.mutationStatements(clips)));
    await this.retryLocked("commitClipMutations", () => this.batch(statements));
    this.index.afterMutation(clips);
  }

  async upsertClips(clips: readonly Clip[]): Promise<void> {
    const width = CLIP_COLUMNS.length;
    const update = CLIP_COLUMNS.slice(1)
      .map((column) => `${column} = excluded.${column}`)
      .join(", ");
    for (const part of chunks(clips, CLIPS_PER_UPSERT)) {
      const rows = part.map((_, row) => `(${placeholders(row * width + 1, width)})`);
      const params = part.flatMap((clip) => this.clipWrite(clip).params);
      await this.execute(
        `INSERT INTO clips (${CLIP_COLUMNS.join(", ")}) VALUES ${rows.join(", ")} ` +
          `ON CONFLICT(id) DO UPDATE SET ${update}`,
        params,
      );
    }
    await this.index.rewriteRows(clips);
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    const sync = this.syncStatements();
    const indexed = await this.index.syncBatchStatements(batch.clips);
    // A purged clip's search rows go with it.
    const purged = distinct(batch.purges ?? []);
    const unindexed: DatabaseStatement[] = [];
    for (const part of chunks(purged, IDS_PER_IN_LIST)) {
      unindexed.push(...(await this.index.deleteStatements(part)));
    }
    const statements: DatabaseStatement[] = [
      ...batch.clips.map((clip) => this.clipRecordWrite(clip, clip.text, clip.htmlText ?? null)),
      ...batch.collections.map((collection) => collectionWrite(collection)),
      ...sync.batch(batch, this.nowMs()),
      ...indexed,
      ...unindexed,
    ];
    await this.retryLocked("commitSyncBatch", () => this.batch(statements));
  }

  async commitCollectionMutation(
    collection: Collection,
    outboxBodies: readonly OutboxBody[],
  ): Promise<void> {
    await this.batch([
      collectionWrite(collection),
      ...outboxBodies.map((body) => outboxInsert(body)),
    ]);
  }

  async hardDelete(ids: readonly string[]): Promise<void> {
    for (const part of chunks(distinct(ids), IDS_PER_IN_LIST)) {
      const list = placeholders(1, part.length);
      const statements: DatabaseStatement[] = [
        { sql: `DELETE FROM clips WHERE id IN (${list})`, params: part },
        ...(await this.index.deleteStatements(part)),
        { sql: `DELETE FROM clip_ai_enrichment WHERE clip_id IN (${list})`, params: part },
        { sql: `DELETE FROM clip_thumbnails WHERE clip_id IN (${list})`, params: part },
        { sql: `DELETE FROM clip_revisions WHERE clip_id IN (${list})`, params: part },
      ];
      await this.batch(statements);
    }
  }

  async getKv<T = unknown>(key: string): Promise<T | null> {
    const rows = await this.select("SELECT value FROM kv WHERE key = $1", [key]);
    const value = rows[0]?.value;
    return typeof value === "string" ? (JSON.parse(value) as T) : null;
  }

  async setKv(key: string, value: unknown): Promise<void> {
    await this.execute(
      "INSERT INTO kv (key,value) VALUES ($1,$2) ON CONFLICT(key) DO UPDATE SET value=$2",
      [key, JSON.stringify(value)],
    );
  }

  /**
   * One statement on the `kv` row, so that a key written here never carries back values another
   * window read before its own change: two windows changing different keys both keep theirs.
   */
  async saveSettingsKeys(changes: Readonly<Record<string, unknown>>): Promise<void> {
    const entries = Object.entries(changes);
    if (entries.length === 0) return;
    const params: unknown[] = [JSON.stringify(changes)];
    const slot = (value: unknown) => `$${params.push(value)}`;
    const removed = entries.filter(([, value]) => value === undefined);
    let merged = "kv.value";
    if (removed.length > 0) {
      merged = `json_remove(${merged}, ${removed.map(([key]) => slot(settingsKeyPath(key))).join(", ")})`;
    }
    const set = entries.filter(([, value]) => value !== undefined);
    if (set.length > 0) {
      const pairs = set.map(
        ([key, value]) => `${slot(settingsKeyPath(key))}, json(${slot(JSON.stringify(value))})`,
      );
      merged = `json_set(${merged}, ${pairs.join(", ")})`;
    }
    // A stored value that is not an object (none, or null) gives way to the changes alone.
    const sql =
      "INSERT INTO kv (key, value) VALUES ('settings', $1) ON CONFLICT(key) DO UPDATE SET " +
      `value = CASE json_type(kv.value) WHEN 'object' THEN ${merged} ELSE excluded.value END`;
    await this.retryLocked("settings.save", () => this.execute(sql, params));
  }

  /** Checks every row, a page at a time in rowid order: rows of any id, none held all at once. */
  async listInvalidClipRecords(): Promise<InvalidClipRecord[]> {
    for (let after: number | null = null; ;) {
      const rows: SqlRow[] = await this.select(
        `SELECT rowid AS row_key, ${SUMMARY_COLUMNS} FROM clips` +
          (after === null ? "" : " WHERE rowid > $2") +
          " ORDER BY rowid LIMIT $1",
        after === null ? [INVALID_SCAN_PAGE] : [INVALID_SCAN_PAGE, after],
      );
      for (const { row_key: key, ...row } of rows) {
        after = Number(key);
        this.projectRow(row, summaryFromRow);
      }
      if (rows.length < INVALID_SCAN_PAGE) break;
    }
    return this.invalidRecords();
  }

  async exportInvalidClipRow(id: string): Promise<SqlRow | null> {
    return (await this.select("SELECT * FROM clips WHERE id = $1", [id]))[0] ?? null;
  }

  /**
   * Rewrites content that older versions stored sealed into plain text. Walks both tables by
   * id, so a row that cannot be opened is passed over (and reported) instead of being met again.
   */
  async migrateInlineContentToSqlCipher(): Promise<InlineContentReport> {
    const report: InlineContentReport = { clips: 0, revisions: 0, skipped: [] };
    const key = this.currentGroupKey();
    if (!this.config.decryptClip || !key) return report;
    const skip = (table: "clips" | "clip_revisions", id: string, error: unknown) => {
      const reason = error instanceof Error ? error.message : String(error);
      report.skipped.push({ table, id, reason });
      logWarn("storage.migrate.unreadable", { table, id }, error);
    };
    for (let after = ""; ;) {
      const rows = await this.select(
        "SELECT * FROM clips WHERE id > $1 AND json_valid(content) AND " +
          `json_type(content, '$.ciphertext') = 'text' ORDER BY id LIMIT ${CONVERSION_STEP}`,
        [after],
      );
      if (rows.length === 0) break;
      const updates: DatabaseStatement[] = [];
      for (const row of rows) {
        after = String(row.id);
        const clip = this.projectRow(row, (r) => clipFromRow(r, this, key));
        if (!clip) {
          skip("clips", after, new Error("invalid row"));
          continue;
        }
        try {
          const content = this.clipPlaintext(clip);
          const html = clip.html ? this.openSealed(clip.html) : null;
          updates.push({
            sql: "UPDATE clips SET content = $1, html = $2 WHERE id = $3",
            params: [content, html, clip.id],
          });
        } catch (error) {
          skip("clips", clip.id, error);
        }
      }
      if (updates.length > 0) await this.batch(updates);
      report.clips += updates.length;
      if (rows.length < CONVERSION_STEP) break;
    }
    for (let after = ""; ;) {
      const rows = await this.select(
        "SELECT id,content FROM clip_revisions WHERE id > $1 AND json_valid(content) AND " +
          `json_type(content, '$.ciphertext') = 'text' ORDER BY id LIMIT ${CONVERSION_STEP}`,
        [after],
      );
      if (rows.length === 0) break;
      const updates: DatabaseStatement[] = [];
      for (const row of rows) {
        after = String(row.id);
        try {
          const revision = revisionFromRow({ ...row, clip_id: "" }, this, key);
          updates.push({
            sql: "UPDATE clip_revisions SET content = $1 WHERE id = $2",
            params: [this.openSealed(revision.content), after],
          });
        } catch (error) {
          skip("clip_revisions", after, error);
        }
      }
      if (updates.length > 0) await this.batch(updates);
      report.revisions += updates.length;
      if (rows.length < CONVERSION_STEP) break;
    }
    return report;
  }

  // ---- clip reads ---------------------------------------------------------------------------

  private key(): GroupKey | undefined {
    return this.currentGroupKey();
  }

  async getClip(id: string): Promise<Clip | null> {
    const row = (await this.select("SELECT * FROM clips WHERE id = $1", [id]))[0];
    return row ? this.projectRow(row, (r) => clipFromRow(r, this, this.key())) : null;
  }

  private async rowsByIds(ids: readonly string[]): Promise<SqlRow[]> {
    const rows: SqlRow[] = [];
    for (const part of chunks(ids, IDS_PER_IN_LIST)) {
      rows.push(
        ...(await this.select(
          `SELECT * FROM clips WHERE id IN (${placeholders(1, part.length)})`,
          part,
        )),
      );
    }
    return rows;
  }

  async getClips(ids: readonly string[]): Promise<Clip[]> {
    if (ids.length === 0) return [];
    const key = this.key();
    return this.projectAll(await this.rowsByIds(ids), (r) => clipFromRow(r, this, key));
  }

  async getClipRecords(ids: readonly string[]): Promise<ClipSyncRecord[]> {
    if (ids.length === 0) return [];
    const key = this.key();
    const records = this.projectAll(await this.rowsByIds(ids), (r) =>
      syncRecordFromRow(r, this, key),
    );
    const byId = new Map(records.map((record) => [record.id, record]));
    return ids.flatMap((id) => byId.get(id) ?? []);
  }

  async listClips(query: ClipListQuery = {}): Promise<Clip[]> {
    const { sql, params } = clipListStatement("*", query, this.nowIso());
    const key = this.key();
    return this.projectAll(await this.select(sql, params), (r) => clipFromRow(r, this, key));
  }

  async listClipSummaries(query: ClipListQuery = {}): Promise<ClipSummary[]> {
    const { sql, params } = clipListStatement(SUMMARY_COLUMNS, query, this.nowIso());
    return this.projectAll(await this.select(sql, params), summaryFromRow);
  }

  async listClipIds(query: ClipListQuery = {}): Promise<string[]> {
    const { sql, params } = clipListStatement("id", query, this.nowIso());
    return (await this.select(sql, params)).map((row) => String(row.id));
  }

  async listSyncClipIds(options: SyncClipIdOptions = {}): Promise<string[]> {
    const { sql, params } = syncClipIdsStatement(options, this.nowIso());
    return (await this.select(sql, params)).map((row) => String(row.id));
  }

  async clipsWithBlobId(blobId: string): Promise<Clip[]> {
    const rows = await this.select(
      "SELECT * FROM clips WHERE json_extract(CASE WHEN json_valid(blob) THEN blob END, '$.id') = $1",
      [blobId],
    );
    const key = this.key();
    return this.projectAll(rows, (r) => clipFromRow(r, this, key));
  }

  async liveClipTypes(): Promise<string[]> {
    const rows = await this.select(
      "SELECT DISTINCT type FROM clips WHERE deleted_at IS NULL AND " +
        "(expires_at IS NULL OR expires_at > $1)",
      [this.nowIso()],
    );
    return rows.map((row) => String(row.type));
  }

  async snippetMarkedClips(afterId: string, limit: number): Promise<Clip[]> {
    const rows = await this.select(
      "SELECT * FROM clips WHERE type = 'text' AND deleted_at IS NULL AND " +
        "json_type(CASE WHEN json_valid(meta) THEN meta ELSE '{}' END, '$.snippet') = 'object' " +
        "AND id > $1 ORDER BY id LIMIT $2",
      [afterId, limit],
    );
    const key = this.key();
    return this.projectAll(rows, (r) => clipFromRow(r, this, key));
  }

  async duplicateContentHashes(): Promise<string[]> {
    const rows = await this.select(
      "SELECT hash FROM clips WHERE deleted_at IS NULL AND (expires_at IS NULL OR expires_at > $1) " +
        "GROUP BY hash HAVING COUNT(*) > 1",
      [this.nowIso()],
    );
    return rows.map((row) => String(row.hash));
  }

  async storageUsage(): Promise<StorageUsage> {
    const rows = await this.select(
      "SELECT type, COUNT(*) AS clips, SUM(CASE WHEN blob IS NOT NULL AND json_valid(blob) " +
        "THEN COALESCE(json_extract(blob, '$.bytes'), 0) ELSE length(CAST(content AS BLOB)) END) " +
        "AS bytes FROM clips GROUP BY type",
    );
    const usage: StorageUsage = { totalBytes: 0, byType: {} };
    for (const row of rows) {
      const bytes = Number(row.bytes ?? 0);
      usage.byType[String(row.type)] = { clips: Number(row.clips), bytes };
      usage.totalBytes += bytes;
    }
    return usage;
  }

  async findByHash(hash: string): Promise<Clip | null> {
    const hashPrefix = hash.slice(0, 12);
    logDebug("storage.findByHash.start", { hashPrefix });
    const handle = await this.conn();
    const rows = await this.retryLocked("findByHash", () =>
      withTimeout(
        "findByHash",
        DUPLICATE_LOOKUP_TIMEOUT_MS,
        handle.select("SELECT * FROM clips WHERE hash = $1 AND deleted_at IS NULL", [hash]),
      ),
    );
    const key = this.key();
    const found = this.projectAll(rows, (r) => clipFromRow(r, this, key)).find((clip) =>
      this.isLive(clip),
    );
    logDebug("storage.findByHash.done", { hashPrefix, found: found !== undefined });
    return found ?? null;
  }

  async findByHashes(
    hashes: readonly string[],
    options: { includeDeleted?: boolean; includeExpired?: boolean } = {},
  ): Promise<Clip[]> {
    const rows = await this.select(
      "SELECT * FROM clips WHERE hash IN (SELECT value FROM json_each($1))" +
        (options.includeDeleted ? "" : " AND deleted_at IS NULL"),
      [JSON.stringify(distinct(hashes))],
    );
    const key = this.key();
    const now = this.nowIso();
    return this.projectAll(rows, (r) => clipFromRow(r, this, key)).filter(
      (clip) =>
        (options.includeDeleted === true || !clip.deletedAt) &&
        (options.includeExpired === true || !clip.expiresAt || clip.expiresAt > now),
    );
  }

  async referencedBlobIds(): Promise<Set<string>> {
    const ids = new Set<string>();
    const collect = (value: unknown) => {
      if (typeof value === "string") for (const id of value.match(BLOB_ID) ?? []) ids.add(id);
    };
    for (const row of await this.select("SELECT blob FROM clips WHERE blob IS NOT NULL")) {
      collect(row.blob);
    }
    for (const row of await this.select("SELECT thumb_list, thumb_card FROM clip_thumbnails")) {
      collect(row.thumb_list);
      collect(row.thumb_card);
    }
    for (const row of await this.select(
      "SELECT link_preview FROM clip_ai_enrichment WHERE link_preview IS NOT NULL",
    )) {
      collect(row.link_preview);
    }
    return ids;
  }

  // ---- derived clip data --------------------------------------------------------------------

  // ---- collections, devices -----------------------------------------------------------------

  // ---- outbox -------------------------------------------------------------------------------

  // ---- sync bookkeeping ---------------------------------------------------------------------

  async maxLamportCounter(): Promise<number> {
    const rows = await this.select(
      "SELECT MAX(counter) AS counter FROM (" +
        "SELECT CASE WHEN json_valid(fields_clock) THEN json_extract(fields_clock, '$.counter') " +
        "END AS counter FROM clips " +
        "UNION ALL SELECT CASE WHEN m.type = 'object' THEN json_extract(m.value, '$.clock.counter') " +
        "END FROM clips, json_each(CASE WHEN json_valid(clips.members) THEN clips.members " +
        "ELSE '{}' END) AS m " +
        "UNION ALL SELECT CASE WHEN json_valid(clock) THEN json_extract(clock, '$.counter') END " +
        "FROM collections)",
    );
    const counter = rows[0]?.counter;
    return typeof counter === "number" ? counter : 0;
  }

  // ---- purges, deletion and retention -------------------------------------------------------

  async countOutsideRetention(ms: number, now: number = this.nowMs()): Promise<number> {
    const rows = await this.select(
      "SELECT COUNT(*) AS n FROM clips WHERE deleted_at IS NULL AND pinned = 0 AND " +
        "julianday(created_at) < julianday($1)",
      [new Date(now - ms).toISOString()],
    );
    return Number(rows[0]?.n ?? 0);
  }

  /** Picks what to prune in SQL, so a large library is never read whole for it. */
  override async prune(options: { maxAgeMs?: number; now?: number } = {}): Promise<number> {
    const now = options.now ?? this.nowMs();
    const params: unknown[] = [new Date(now).toISOString()];
    let sql = "SELECT id FROM clips WHERE (expires_at IS NOT NULL AND expires_at <= $1)";
    if (options.maxAgeMs !== undefined) {
      sql += " OR (deleted_at IS NULL AND pinned = 0 AND julianday(created_at) < julianday($2))";
      params.push(new Date(now - options.maxAgeMs).toISOString());
    }
    const ids = (await this.select(sql, params)).map((row) => String(row.id));
    if (ids.length > 0) await this.hardDelete(ids);
    await this.trimOutbox();
    return ids.length;
  }

  async listTrashedBefore(time: string): Promise<string[]> {
    const rows = await this.select(
      "SELECT id FROM clips WHERE deleted_at IS NOT NULL AND julianday(deleted_at) <= julianday($1)",
      [time],
    );
    return rows.map((row) => String(row.id));
  }

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    const ignore = (work: Promise<unknown>) => work.catch(() => undefined);
    await ignore(
      this.execute(
        "DELETE FROM clip_revisions WHERE clip_id NOT IN (SELECT id FROM clips WHERE sensitive = 0)",
      ),
    );
    await ignore(
      this.execute("DELETE FROM clip_thumbnails WHERE clip_id NOT IN (SELECT id FROM clips)"),
    );
    const enrichment = await this.execute(
      "DELETE FROM clip_ai_enrichment WHERE clip_id NOT IN (SELECT id FROM clips WHERE sensitive = 0)",
    );
    const { search, embeddings } = await this.index.cleanupDerived();
    return { enrichment: enrichment.rowsAffected, search, embeddings };
  }
}
