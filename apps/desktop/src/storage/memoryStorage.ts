// The storage of a page that runs without the desktop shell, and of tests of the subsystems
// above it: the same operations and rules as the SQLite storage, over maps. Clips are kept as
// row objects so that reading, checking and the content rule are exactly the SQLite ones.
import type { Clip } from "@tarno/core/clip";
import {
  clipFromRow,
  clipRow,
  summaryFromRow,
  syncRecordFromRow,
  type ClipSummary,
  type ClipSyncRecord,
  type InvalidClipRecord,
  type Collection,
  type OutboxBody,
  revisionFromRow,
} from "@tarno/core/records";
import { MemoryCollections } from "./rows/collections";
import { MemoryDevices } from "./rows/devices";
import { MemoryEnrichments } from "./rows/enrichments";
import { MemoryRevisions } from "./rows/revisions";
import { MemoryOutbox } from "./rows/outbox";
import { compare, jsonType, memoryClipList, memorySyncClipIds, parsedOr } from "./rows/clipLists";
import { MemoryPurges } from "./rows/purges";
import { MemorySyncRows } from "./rows/syncMemory";
import { MemoryThumbnails } from "./rows/thumbnails";
import { utf8Length } from "@tarno/core/shared";
import {
  aiTextOf,
  searchWordsOf,
  rankKeywordHits,
  type SearchDoc,
  type SearchHit,
  VECTOR_INDEX_VERSION,
} from "@tarno/core/search";
import type { SemanticIndexStatus } from "./search/searchIndex";
import type { SqlRow } from "./sqlBridge";
import { distinct, settingsKeyPath, StorageCore } from "./storageCore";
import {
  type ClipListQuery,
  type DerivedCleanup,
  type InlineContentReport,
  type PageStorage,
  type SearchOptions,
  type StorageConfig,
  type StorageUsage,
  type SyncBatch,
  type SyncClipIdOptions,
} from "./types";

export type MemoryStorageConfig = StorageConfig;

export const NEEDS_GROUP_KEY = "MemoryStorage needs setActiveGroupKey before handling clip records";

export interface FullTextRow {
  id: string;
  title: string;
  preview: string;
  type: string;
  body: string;
}

const BLOB_ID = /(?<![0-9a-f])[0-9a-f]{64}(?![0-9a-f])/g;
export class MemoryStorage extends StorageCore implements PageStorage {
  private readonly clips = new Map<string, SqlRow>();
  private readonly fts = new Map<string, FullTextRow>();
  protected readonly revisionRows = new MemoryRevisions();
  protected readonly enrichmentRows = new MemoryEnrichments();
  protected readonly thumbnailRows = new MemoryThumbnails();
  protected readonly collectionRows = new MemoryCollections();
  protected readonly deviceRows = new MemoryDevices();
  protected readonly syncRows = new MemorySyncRows({
    clipRows: () => this.clips.values(),
    clipRow: (id) => this.clips.get(id),
    collections: () => this.collectionRows.rows.values(),
  });
  private readonly kv = new Map<string, string>();
  protected readonly purgeRows = new MemoryPurges((ids) => this.syncRows.numberPurges(ids));
  protected readonly outboxRows = new MemoryOutbox((body) => this.syncRows.stamp(body));

  constructor(config: MemoryStorageConfig = {}) {
    super(config);
  }

  protected async enrichmentChanged(clipId: string, saved: boolean): Promise<void> {
    const clip = await this.getClip(clipId);
    if (clip) this.indexFullText(clip);
    else if (!saved) this.fts.delete(clipId);
  }

  // ---- search -------------------------------------------------------------------------------

  /** The keyword scorer over every live clip; there are no vectors in memory. */
  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchHit[]> {
    const names = new Map(
      [...this.collectionRows.rows.values()].map((collection) => [collection.id, collection.name]),
    );
    const clips = this.projectAll(
      memoryClipList(this.clips.values(), {}, this.nowIso()),
      summaryFromRow,
    );
    const docs: SearchDoc[] = clips
      .filter((clip) => !options.types?.length || options.types.includes(clip.type))
      .filter(
        (clip) =>
          options.collectionId === undefined || clip.collectionIds.includes(options.collectionId),
      )
      .filter((clip) => !options.pinned || clip.pinned)
      .map((clip) => ({
        id: clip.id,
        title: clip.title,
        preview: clip.sensitive ? "" : clip.preview,
        type: clip.type,
        pinned: clip.pinned,
        collectionIds: clip.collectionIds,
        collectionNames: clip.collectionIds.flatMap((id) => names.get(id) ?? []),
        body: "",
        ocrText: "",
        topics: [],
        searchText: searchWordsOf(clip),
        aiText: "",
        sourceApp: clip.meta.sourceApp,
        deviceName: clip.meta.sourceDevice,
        createdAt: clip.createdAt,
      }));
    return rankKeywordHits(docs, text, options);
  }

  async rebuildSearchIndex(): Promise<void> {
    this.fts.clear();
    for (const clip of this.full(this.clips.values())) this.indexFullText(clip);
  }

  setEmbeddingsEnabled(_enabled: boolean): void {}

  async semanticIndexStatus(): Promise<SemanticIndexStatus> {
    const indexable = memoryClipList(this.clips.values(), {}, this.nowIso()).filter(
      (row) => row.sensitive !== 1,
    ).length;
    return {
      available: false,
      indexed: 0,
      indexable,
      modelVersion: null,
      expectedModelVersion: null,
      indexVersion: null,
      expectedIndexVersion: VECTOR_INDEX_VERSION,
      mismatch: null,
      versionMismatch: false,
      bytes: 0,
      failure: null,
    };
  }

  backfillEmbeddings(): Promise<SemanticIndexStatus> {
    return this.semanticIndexStatus();
  }

  async invalidateSemanticIndex(): Promise<void> {}

  // ---- inspection for tests -----------------------------------------------------------------

  /** Stores a row as it is, checked or not, as an older version or another device may have. */
  putRawClipRow(row: SqlRow): void {
    this.clips.set(String(row.id), { ...row });
  }

  fullTextRow(id: string): FullTextRow | null {
    return this.fts.get(id) ?? null;
  }

  outboxSeqs(): number[] {
    return this.outboxRows.seqs();
  }

  outboxRecords(): { kind: string; id: string }[] {
    return this.outboxRows.records();
  }

  // ---- core ---------------------------------------------------------------------------------

  async init(): Promise<void> {}

  private storeClip(clip: Clip): void {
    this.clips.set(clip.id, clipRow(clip, this.clipPlaintext(clip), this.htmlPlaintext(clip)));
  }

  private indexFullText(clip: Clip | ClipSyncRecord): void {
    this.fts.delete(clip.id);
    if (!this.isLive(clip)) return;
    const enrichment = clip.sensitive ? undefined : this.enrichmentRows.rows.get(clip.id);
    const extra = aiTextOf(enrichment);
    this.fts.set(clip.id, {
      id: clip.id,
      title: clip.title,
      preview: this.ftsPreviewText(clip, extra),
      type: clip.type,
      body: this.bodyText(clip),
    });
  }

  async upsertClip(clip: Clip): Promise<void> {
    this.storeClip(clip);
    this.indexFullText(clip);
  }

  async commitCapture(clip: Clip, outboxBodies: readonly OutboxBody[]): Promise<void> {
    const row = clipRow(clip, this.clipPlaintext(clip), this.htmlPlaintext(clip));
    this.clips.set(clip.id, row);
    for (const body of outboxBodies) this.outboxRows.add(body);
    this.indexFullText(clip);
  }

  async commitClipMutations(
    clips: readonly Clip[],
    outboxBodies: readonly OutboxBody[],
  ): Promise<void> {
    const rows = clips.map((clip) =>
      clipRow(clip, this.clipPlaintext(clip), this.htmlPlaintext(clip)),
    );
    rows.forEach((row) => this.clips.set(String(row.id), row));
    for (const body of outboxBodies) this.outboxRows.add(body);
    for (const clip of clips) this.indexFullText(clip);
  }

  async upsertClips(clips: readonly Clip[]): Promise<void> {
    for (const clip of clips) this.storeClip(clip);
    for (const clip of clips) this.indexFullText(clip);
  }

  async commitSyncBatch(batch: SyncBatch): Promise<void> {
    if (batch.clips.length > 0 && !this.currentGroupKey()) throw new Error(NEEDS_GROUP_KEY);
    for (const clip of batch.clips) {
      this.clips.set(clip.id, clipRow(clip, clip.text, clip.htmlText ?? null));
      this.indexFullText(clip);
    }
    for (const collection of batch.collections) await this.collectionRows.upsert(collection);
    const purges = batch.purges ?? [];
    for (const id of purges) {
      this.clips.delete(id);
      this.fts.delete(id);
      for (const [revisionId, row] of this.revisionRows.rows) {
        if (row.clip_id === id) this.revisionRows.rows.delete(revisionId);
      }
    }
    await this.purgeRows.record(purges, Math.floor(this.nowMs() / 1000) * 1000, "local");
    this.syncRows.applyBatch(batch);
  }

  async commitCollectionMutation(
    collection: Collection,
    outboxBodies: readonly OutboxBody[],
  ): Promise<void> {
    await this.collectionRows.upsert(collection);
    for (const body of outboxBodies) this.outboxRows.add(body);
  }

  async hardDelete(ids: readonly string[]): Promise<void> {
    for (const id of ids) {
      this.clips.delete(id);
      this.fts.delete(id);
      this.enrichmentRows.rows.delete(id);
      this.thumbnailRows.rows.delete(id);
      for (const [revisionId, row] of this.revisionRows.rows) {
        if (row.clip_id === id) this.revisionRows.rows.delete(revisionId);
      }
    }
  }

  async getKv<T = unknown>(key: string): Promise<T | null> {
    const value = this.kv.get(key);
    return value === undefined ? null : (JSON.parse(value) as T);
  }

  async setKv(key: string, value: unknown): Promise<void> {
    this.kv.set(key, JSON.stringify(value));
  }

  async saveSettingsKeys(changes: Readonly<Record<string, unknown>>): Promise<void> {
    for (const key of Object.keys(changes)) settingsKeyPath(key);
    if (Object.keys(changes).length === 0) return;
    const raw = this.kv.get("settings");
    const stored = raw === undefined ? null : (JSON.parse(raw) as unknown);
    const record =
      typeof stored === "object" && stored !== null && !Array.isArray(stored) ? stored : {};
    this.kv.set("settings", JSON.stringify({ ...record, ...changes }));
  }

  async listInvalidClipRecords(): Promise<InvalidClipRecord[]> {
    for (const row of this.clips.values()) this.projectRow(row, summaryFromRow);
    return this.invalidRecords();
  }

  async exportInvalidClipRow(id: string): Promise<SqlRow | null> {
    const row = this.clips.get(id);
    return row ? { ...row } : null;
  }

  async migrateInlineContentToSqlCipher(): Promise<InlineContentReport> {
    const report: InlineContentReport = { clips: 0, revisions: 0, skipped: [] };
    const key = this.currentGroupKey();
    if (!this.config.decryptClip || !key) return report;
    const sealedText = (raw: unknown) =>
      typeof raw === "string" && jsonType(raw) === "object" && "ciphertext" in parsedOr(raw, {});
    for (const id of [...this.clips.keys()].sort(compare)) {
      const row = this.clips.get(id)!;
      if (!sealedText(row.content)) continue;
      const clip = this.projectRow(row, (r) => clipFromRow(r, this, key));
      try {
        if (!clip) throw new Error("invalid row");
        const html = clip.html ? this.openSealed(clip.html) : null;
        this.clips.set(id, { ...row, content: this.clipPlaintext(clip), html });
        report.clips += 1;
      } catch (error) {
        report.skipped.push({ table: "clips", id, reason: (error as Error).message });
      }
    }
    for (const id of [...this.revisionRows.rows.keys()].sort(compare)) {
      const row = this.revisionRows.rows.get(id)!;
      if (!sealedText(row.content)) continue;
      try {
        const revision = revisionFromRow(row, this, key);
        this.revisionRows.rows.set(id, { ...row, content: this.openSealed(revision.content) });
        report.revisions += 1;
      } catch (error) {
        report.skipped.push({ table: "clip_revisions", id, reason: (error as Error).message });
      }
    }
    return report;
  }

  // ---- clip reads ---------------------------------------------------------------------------

  private full(rows: Iterable<SqlRow>): Clip[] {
    const key = this.currentGroupKey();
    return this.projectAll([...rows], (r) => clipFromRow(r, this, key));
  }

  async getClip(id: string): Promise<Clip | null> {
    const row = this.clips.get(id);
    if (!row) return null;
    const key = this.currentGroupKey();
    return this.projectRow(row, (r) => clipFromRow(r, this, key));
  }

  private rowsOf(ids: readonly string[]): SqlRow[] {
    return distinct(ids).flatMap((id): SqlRow[] => {
      const row = this.clips.get(id);
      return row ? [row] : [];
    });
  }

  async getClips(ids: readonly string[]): Promise<Clip[]> {
    return this.full(this.rowsOf(ids));
  }

  async getClipRecords(ids: readonly string[]): Promise<ClipSyncRecord[]> {
    const key = this.currentGroupKey();
    if (ids.length > 0 && !key) throw new Error(NEEDS_GROUP_KEY);
    const records = this.projectAll(this.rowsOf(ids), (r) => syncRecordFromRow(r, this, key));
    const byId = new Map(records.map((record) => [record.id, record]));
    return ids.flatMap((id) => byId.get(id) ?? []);
  }

  async listClips(query: ClipListQuery = {}): Promise<Clip[]> {
    return this.full(memoryClipList(this.clips.values(), query, this.nowIso()));
  }

  async listClipSummaries(query: ClipListQuery = {}): Promise<ClipSummary[]> {
    return this.projectAll(
      memoryClipList(this.clips.values(), query, this.nowIso()),
      summaryFromRow,
    );
  }

  async listClipIds(query: ClipListQuery = {}): Promise<string[]> {
    return (await this.listClipSummaries(query)).map((summary) => summary.id);
  }

  async listSyncClipIds(options: SyncClipIdOptions = {}): Promise<string[]> {
    return memorySyncClipIds(this.clips.values(), options, this.nowIso());
  }

  async clipsWithBlobId(blobId: string): Promise<Clip[]> {
    return this.full(
      [...this.clips.values()].filter(
        (row) => parsedOr<Record<string, unknown>>(row.blob, {}).id === blobId,
      ),
    );
  }

  async liveClipTypes(): Promise<string[]> {
    return distinct(
      memoryClipList(this.clips.values(), {}, this.nowIso()).map((row) => String(row.type)),
    );
  }

  async snippetMarkedClips(afterId: string, limit: number): Promise<Clip[]> {
    const marked = [...this.clips.values()].filter((row) => {
      if (row.type !== "text" || (row.deleted_at !== null && row.deleted_at !== undefined)) {
        return false;
      }
      if (!(String(row.id) > afterId)) return false;
      const snippet = parsedOr<Record<string, unknown>>(row.meta, {}).snippet;
      return typeof snippet === "object" && snippet !== null && !Array.isArray(snippet);
    });
    marked.sort((a, b) => (String(a.id) < String(b.id) ? -1 : 1));
    return this.full(marked.slice(0, limit));
  }

  private liveRows(): SqlRow[] {
    const now = this.nowIso();
    return [...this.clips.values()].filter(
      (row) =>
        (row.deleted_at === null || row.deleted_at === undefined) &&
        (row.expires_at === null || row.expires_at === undefined || String(row.expires_at) > now),
    );
  }

  async duplicateContentHashes(): Promise<string[]> {
    const counts = new Map<string, number>();
    for (const row of this.liveRows()) {
      counts.set(String(row.hash), (counts.get(String(row.hash)) ?? 0) + 1);
    }
    return [...counts].filter(([, n]) => n > 1).map(([hash]) => hash);
  }

  async storageUsage(): Promise<StorageUsage> {
    const usage: StorageUsage = { totalBytes: 0, byType: {} };
    for (const row of this.clips.values()) {
      const blob =
        jsonType(row.blob) === "object" ? parsedOr<{ bytes?: unknown }>(row.blob, {}) : null;
      const bytes = blob
        ? typeof blob.bytes === "number"
          ? blob.bytes
          : 0
        : utf8Length(String(row.content ?? ""));
      const entry = (usage.byType[String(row.type)] ??= { clips: 0, bytes: 0 });
      entry.clips += 1;
      entry.bytes += bytes;
      usage.totalBytes += bytes;
    }
    return usage;
  }

  async findByHash(hash: string): Promise<Clip | null> {
    const rows = [...this.clips.values()].filter(
      (row) => row.hash === hash && (row.deleted_at === null || row.deleted_at === undefined),
    );
    return this.full(rows).find((clip) => this.isLive(clip)) ?? null;
  }

  async findByHashes(
    hashes: readonly string[],
    options: { includeDeleted?: boolean; includeExpired?: boolean } = {},
  ): Promise<Clip[]> {
    const wanted = new Set(hashes);
    const rows = [...this.clips.values()].filter(
      (row) =>
        wanted.has(String(row.hash)) &&
        (options.includeDeleted || row.deleted_at === null || row.deleted_at === undefined),
    );
    const now = this.nowIso();
    return this.full(rows).filter(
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
    for (const row of this.clips.values()) collect(row.blob);
    for (const record of this.thumbnailRows.rows.values()) collect(JSON.stringify(record));
    for (const record of this.enrichmentRows.rows.values()) {
      if (record.link) collect(JSON.stringify(record.link));
    }
    return ids;
  }

  // ---- derived clip data --------------------------------------------------------------------

  // ---- collections, devices -----------------------------------------------------------------

  // ---- outbox -------------------------------------------------------------------------------

  // ---- sync bookkeeping ---------------------------------------------------------------------

  async maxLamportCounter(): Promise<number> {
    let max = 0;
    const see = (clock: unknown) => {
      const counter = (clock as { counter?: unknown } | null)?.counter;
      if (typeof counter === "number" && counter > max) max = counter;
    };
    for (const row of this.clips.values()) {
      see(parsedOr(row.fields_clock, null));
      const members = parsedOr<Record<string, { clock?: unknown }>>(row.members, {});
      if (typeof members === "object" && members !== null) {
        for (const entry of Object.values(members)) see(entry?.clock ?? null);
      }
    }
    for (const collection of this.collectionRows.rows.values()) see(collection.clock);
    return max;
  }

  // ---- purges, deletion and retention -------------------------------------------------------

  async countOutsideRetention(ms: number, now: number = this.nowMs()): Promise<number> {
    return [...this.clips.values()].filter(
      (row) =>
        (row.deleted_at === null || row.deleted_at === undefined) &&
        row.pinned !== 1 &&
        Date.parse(String(row.created_at)) < now - ms,
    ).length;
  }

  async listTrashedBefore(time: string): Promise<string[]> {
    const limit = Date.parse(time);
    return [...this.clips.values()]
      .filter(
        (row) =>
          row.deleted_at !== null &&
          row.deleted_at !== undefined &&
          Date.parse(String(row.deleted_at)) <= limit,
      )
      .map((row) => String(row.id));
  }

  async garbageCollectDerived(): Promise<DerivedCleanup> {
    const openRow = (id: string) => {
      const row = this.clips.get(id);
      return row !== undefined && row.sensitive !== 1;
    };
    for (const [id, row] of this.revisionRows.rows) {
      if (!openRow(String(row.clip_id))) this.revisionRows.rows.delete(id);
    }
    for (const id of this.thumbnailRows.rows.keys())
      if (!this.clips.has(id)) this.thumbnailRows.rows.delete(id);
    let enrichment = 0;
    for (const id of this.enrichmentRows.rows.keys()) {
      if (!openRow(id)) {
        this.enrichmentRows.rows.delete(id);
        enrichment += 1;
      }
    }
    let search = 0;
    for (const id of this.fts.keys()) {
      if (!this.clips.has(id)) {
        this.fts.delete(id);
        search += 1;
      }
    }
    return { enrichment, search, embeddings: 0 };
  }
}
