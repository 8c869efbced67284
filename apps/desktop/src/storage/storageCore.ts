// The part of the storage both implementations share: group keys and the content rule, row
// projection with the invalid-row register, the full-text texts, and the operations built only
// from other operations (named records, pruning, purging deletion).
import { type GroupKey, openText, sealText, type SealedValue } from "@tarno/core/crypto";
import { err, isSettingsKey, ok, type Result, type TextSealer } from "@tarno/core/shared";
import { logWarn } from "../errors/log";
import type { Clip } from "@tarno/core/clip";
import {
  clipFromRow,
  InvalidClipRowError,
  isLive,
  type ClipSummary,
  type ClipSyncRecord,
  type InvalidClipRecord,
  type AiFeedbackEntry,
  type OutboxBody,
  type OutboxEntry,
  type Projection,
  type Collection,
  type Device,
  type ClipAiEnrichment,
  REVISION_REASON,
  type ClipRevision,
  type ClipThumbnails,
} from "@tarno/core/records";
import type { CollectionRows } from "./rows/collections";
import type { DeviceRows } from "./rows/devices";
import type { EnrichmentRows } from "./rows/enrichments";
import type { RevisionRows } from "./rows/revisions";
import type { OutboxRows } from "./rows/outbox";
import type { PurgeRows } from "./rows/purges";
import type { SyncRows } from "./rows/sync";
import type { ThumbnailRows } from "./rows/thumbnails";
import { searchWordsOf, snippetWordsOf } from "@tarno/core/search";
import type { SqlRow } from "./sqlBridge";
import { REVISION_REFUSED, type ClipListQuery, type PurgeScope, type StorageConfig } from "./types";

export {
  AI_FEEDBACK_LIMIT,
  BUSY_TIMEOUT_MS,
  CLIPS_PER_UPSERT,
  CONVERSION_STEP,
  DUPLICATE_LOOKUP_TIMEOUT_MS,
  FTS_ROWS_PER_INSERT,
  IDS_PER_IN_LIST,
  IDS_PER_INDEX_DELETE,
  OUTBOX_LIMIT,
  OUTBOX_ROWS_PER_INSERT,
  chunks,
  distinct,
} from "./limits";
import { AI_FEEDBACK_LIMIT } from "./limits";

export abstract class StorageCore implements TextSealer {
  // The records kept beside the clips: each storage brings its own rows, in memory or in SQL.
  protected abstract readonly revisionRows: RevisionRows;
  protected abstract readonly enrichmentRows: EnrichmentRows;
  protected abstract readonly thumbnailRows: ThumbnailRows;
  protected abstract readonly collectionRows: CollectionRows;
  protected abstract readonly deviceRows: DeviceRows;
  protected abstract readonly syncRows: SyncRows;
  protected abstract readonly outboxRows: OutboxRows;
  protected abstract readonly purgeRows: PurgeRows;

  protected readonly config: StorageConfig;
  private activeKey: GroupKey | undefined;
  private readonly invalid = new Map<string, InvalidClipRecord>();

  constructor(config: StorageConfig) {
    this.config = config;
  }

  protected nowMs(): number {
    return this.config.now ? this.config.now() : Date.now();
  }

  protected nowIso(): string {
    return new Date(this.nowMs()).toISOString();
  }

  setActiveGroupKey(key: GroupKey | undefined): void {
    this.activeKey = key;
  }

  currentGroupKey(): GroupKey | undefined {
    return this.activeKey ?? this.config.groupKey?.();
  }

  /** Seals lazily: the cipher runs only when the sealed value's IV or ciphertext is read. */
  seal(group: GroupKey, text: string): SealedValue {
    return sealText(group, text);
  }

  open(group: GroupKey, value: SealedValue): Result<string> {
    try {
      return ok(openText(group, value));
    } catch (error) {
      return err(error instanceof Error ? error.message : String(error));
    }
  }

  /** A sealed text in plain: the current key when it is the one, else whichever key it names. */
  protected openSealed(value: SealedValue): string {
    const key = this.currentGroupKey();
    if (key && key.id === value.keyId) return openText(key, value);
    if (!this.config.decryptClip) return JSON.stringify(value);
    return this.config.decryptClip(value);
  }

  clipPlaintext(clip: Clip): string {
    const key = this.currentGroupKey();
    if (!this.config.decryptClip) return JSON.stringify(clip.content);
    if (key && key.id === clip.content.keyId) return openText(key, clip.content);
    return this.config.decryptClip(clip.content);
  }

  /**
   * The HTML to store. HTML sealed under an older key is opened like content, with whichever
   * known key it names, so clips from before a key change can still be written.
   */
  protected htmlPlaintext(clip: Clip): string | null {
    if (!clip.html) return null;
    const key = this.currentGroupKey();
    if (!key) return JSON.stringify(clip.html);
    return this.openSealed(clip.html);
  }

  /** Whether full-text rows carry bodies: the switch is on and content can be opened. */
  indexesBodies(): boolean {
    return (this.config.fullTextEnabled?.() ?? false) && this.config.decryptClip !== undefined;
  }

  bodyText(clip: Clip | ClipSyncRecord): string {
    if (!(this.config.fullTextEnabled?.() ?? false) || clip.sensitive || clip.blob) return "";
    if ("text" in clip && typeof clip.text === "string") return clip.text;
    if (!this.config.decryptClip || !("content" in clip)) return "";
    try {
      return this.clipPlaintext(clip);
    } catch {
      return "";
    }
  }

  /** The full-text row's `preview`: preview, search words, snippet words and AI text. */
  ftsPreviewText(clip: ClipSummary, aiText = ""): string {
    const parts = [
      clip.sensitive ? "" : clip.preview,
      searchWordsOf(clip),
      snippetWordsOf(clip),
      clip.sensitive ? "" : aiText,
    ];
    return parts.filter((part) => part.trim() !== "").join(" ");
  }

  protected isLive(clip: { deletedAt?: string; expiresAt?: string }): boolean {
    return isLive(clip, this.nowIso());
  }

  /** The projected record, or null for a row that fails its checks (reported once). */
  projectRow<T>(row: SqlRow, projection: Projection<T>): T | null {
    try {
      const record = projection(row);
      if (typeof row.id === "string") this.invalid.delete(row.id);
      return record;
    } catch (error) {
      if (!(error instanceof InvalidClipRowError)) throw error;
      const earlier = this.invalid.get(error.id);
      if (!earlier) logWarn("storage.row.invalid", { id: error.id, columns: error.columns });
      this.invalid.set(error.id, {
        id: error.id,
        columns: error.columns,
        detectedAt: earlier?.detectedAt ?? this.nowIso(),
      });
      return null;
    }
  }

  projectClip(row: SqlRow, key: GroupKey | undefined): Clip | null {
    return this.projectRow(row, (r) => clipFromRow(r, this, key));
  }

  projectClips(rows: readonly SqlRow[], key: GroupKey | undefined): Clip[] {
    return this.projectAll(rows, (r) => clipFromRow(r, this, key));
  }

  protected projectAll<T>(rows: readonly SqlRow[], projection: Projection<T>): T[] {
    const out: T[] = [];
    for (const row of rows) {
      const record = this.projectRow(row, projection);
      if (record !== null) out.push(record);
    }
    return out;
  }

  protected invalidRecords(): InvalidClipRecord[] {
    return [...this.invalid.values()].map((entry) => ({ ...entry, columns: [...entry.columns] }));
  }

  // ---- built from other operations ------------------------------------------------------

  abstract getKv<T = unknown>(key: string): Promise<T | null>;
  abstract setKv(key: string, value: unknown): Promise<void>;
  abstract listClipSummaries(query?: ClipListQuery): Promise<ClipSummary[]>;
  abstract hardDelete(ids: readonly string[]): Promise<void>;

  getSettings<T = Record<string, unknown>>(): Promise<T | null> {
    return this.getKv<T>("settings");
  }

  saveSettings(record: unknown): Promise<void> {
    return this.setKv("settings", record);
  }

  abstract saveSettingsKeys(changes: Readonly<Record<string, unknown>>): Promise<void>;

  async getPasteStack(): Promise<string[]> {
    return (await this.getKv<string[]>("pasteStack")) ?? [];
  }

  savePasteStack(ids: readonly string[]): Promise<void> {
    return this.setKv("pasteStack", ids);
  }

  getPasteStackSession<T = unknown>(): Promise<T | null> {
    return this.getKv<T>("pasteStackSession");
  }

  savePasteStackSession(session: unknown): Promise<void> {
    return this.setKv("pasteStackSession", session);
  }

  async getPasteStackHistory<T = unknown>(): Promise<T[]> {
    return (await this.getKv<T[]>("pasteStackHistory")) ?? [];
  }

  savePasteStackHistory(runs: readonly unknown[]): Promise<void> {
    return this.setKv("pasteStackHistory", runs);
  }

  async listAiFeedback(): Promise<AiFeedbackEntry[]> {
    return (await this.getKv<AiFeedbackEntry[]>("aiFeedback")) ?? [];
  }

  async saveAiFeedback(entry: AiFeedbackEntry): Promise<void> {
    const earlier = await this.listAiFeedback();
    const kept = earlier.filter((e) => !(e.clipId === entry.clipId && e.kind === entry.kind));
    await this.setKv("aiFeedback", [entry, ...kept].slice(0, AI_FEEDBACK_LIMIT));
  }

  async loadImagePixelHashes(): Promise<Record<string, unknown>> {
    return (await this.getKv<Record<string, unknown>>("imagePixelHashes")) ?? {};
  }

  saveImagePixelHashes(map: Record<string, unknown>): Promise<void> {
    return this.setKv("imagePixelHashes", map);
  }

  // ---- records beside the clips -------------------------------------------------------------

  listClipRevisions(clipId: string): Promise<ClipRevision[]> {
    return this.revisionRows.list(clipId, this, this.currentGroupKey());
  }

  async saveClipRevision(revision: ClipRevision): Promise<void> {
    if (revision.reason !== REVISION_REASON) throw new Error(REVISION_REFUSED);
    const content = this.currentGroupKey()
      ? this.openSealed(revision.content)
      : JSON.stringify(revision.content);
    await this.revisionRows.save(revision, content);
  }

  deleteClipRevisions(clipId: string): Promise<void> {
    return this.revisionRows.delete(clipId);
  }

  getClipAiEnrichment(id: string): Promise<ClipAiEnrichment | null> {
    return this.enrichmentRows.get(id);
  }

  getClipAiEnrichments(ids: readonly string[]): Promise<ClipAiEnrichment[]> {
    return this.enrichmentRows.many(ids);
  }

  listClipAiEnrichments(): Promise<ClipAiEnrichment[]> {
    return this.enrichmentRows.list();
  }

  /** The clip's search entry holds its enrichment's texts: it follows every change. */
  protected abstract enrichmentChanged(clipId: string, saved: boolean): Promise<void>;

  async saveClipAiEnrichment(record: ClipAiEnrichment): Promise<void> {
    await this.enrichmentRows.save(record);
    await this.enrichmentChanged(record.clipId, true);
  }

  async deleteClipAiEnrichment(id: string): Promise<void> {
    await this.enrichmentRows.delete(id);
    await this.enrichmentChanged(id, false);
  }

  getClipThumbnails(id: string): Promise<ClipThumbnails | null> {
    return this.thumbnailRows.get(id);
  }

  getClipThumbnailsMany(ids: readonly string[]): Promise<ClipThumbnails[]> {
    return this.thumbnailRows.many(ids);
  }

  listClipThumbnails(): Promise<ClipThumbnails[]> {
    return this.thumbnailRows.list();
  }

  saveClipThumbnails(record: ClipThumbnails): Promise<void> {
    return this.thumbnailRows.save(record);
  }

  deleteClipThumbnails(id: string): Promise<void> {
    return this.thumbnailRows.delete(id);
  }

  upsertCollection(collection: Collection): Promise<void> {
    return this.collectionRows.upsert(collection);
  }

  getCollection(id: string): Promise<Collection | null> {
    return this.collectionRows.get(id);
  }

  listCollections(): Promise<Collection[]> {
    return this.collectionRows.list();
  }

  listDevices(): Promise<Device[]> {
    return this.deviceRows.list();
  }

  upsertDevice(device: Device): Promise<void> {
    return this.deviceRows.upsert(device);
  }

  // ---- purges -------------------------------------------------------------------------------

  recordPurged(
    ids: readonly string[],
    at: number = this.nowMs(),
    scope: PurgeScope = "synced",
  ): Promise<void> {
    return this.purgeRows.record(ids, at, scope);
  }

  isPurged(id: string): Promise<boolean> {
    return this.purgeRows.has(id);
  }

  purgedAmong(ids: readonly string[]): Promise<string[]> {
    return this.purgeRows.among(ids);
  }

  // ---- outbox -------------------------------------------------------------------------------

  enqueueOutbox(body: OutboxBody): Promise<OutboxEntry> {
    return this.outboxRows.enqueue(body);
  }

  enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void> {
    return this.outboxRows.enqueueMany(bodies);
  }

  discardOutbox(): Promise<void> {
    return this.outboxRows.discard();
  }

  trimOutbox(): Promise<void> {
    return this.outboxRows.trim();
  }

  // ---- sync bookkeeping ---------------------------------------------------------------------

  pendingClipIds(): Promise<string[]> {
    return this.syncRows.pendingClipIds();
  }

  ensureSyncOrigin(origin: string): Promise<void> {
    return this.syncRows.ensureSyncOrigin(origin);
  }

  syncSeededThrough(): Promise<number> {
    return this.syncRows.syncSeededThrough();
  }

  syncVector(): Promise<Record<string, number>> {
    return this.syncRows.syncVector();
  }

  rewindSyncVector(): Promise<void> {
    return this.syncRows.rewindSyncVector();
  }

  listSyncVersions(origin: string, after: number, upTo: number, limit: number) {
    return this.syncRows.listSyncVersions(origin, after, upTo, limit);
  }

  getSyncVersions(records: readonly { kind: string; id: string }[]) {
    return this.syncRows.getSyncVersions(records);
  }

  addSyncHoles(origin: string, seqs: readonly number[], createdAt: number, tried?: string) {
    return this.syncRows.addSyncHoles(origin, seqs, createdAt, tried);
  }

  listSyncHoles(peer: string, limit: number, olderThan: number) {
    return this.syncRows.listSyncHoles(peer, limit, olderThan);
  }

  answerSyncHoles(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): Promise<void> {
    return this.syncRows.answerSyncHoles(origin, after, upTo, seqs, peer);
  }

  markSyncDelivered(origin: string, seq: number, peer: string): Promise<void> {
    return this.syncRows.markSyncDelivered(origin, seq, peer);
  }

  recordPeerVector(peer: string, vector: Readonly<Record<string, number>>): Promise<void> {
    return this.syncRows.recordPeerVector(peer, vector);
  }

  compactSyncVersions(paired: readonly string[], revoked: readonly string[]): Promise<number> {
    return this.syncRows.compactSyncVersions(paired, revoked);
  }

  syncPeerBacklog(): Promise<Record<string, number>> {
    return this.syncRows.syncPeerBacklog();
  }

  async deleteClips(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    await this.hardDelete(ids);
    await this.recordPurged(ids, this.nowMs(), "synced");
  }

  async prune(options: { maxAgeMs?: number; now?: number } = {}): Promise<number> {
    const now = options.now ?? this.nowMs();
    const nowIso = new Date(now).toISOString();
    const clips = await this.listClipSummaries({ includeDeleted: true, includeExpired: true });
    const ids = clips
      .filter((clip) => {
        if (clip.expiresAt !== undefined && clip.expiresAt <= nowIso) return true;
        if (options.maxAgeMs === undefined) return false;
        const created = Date.parse(clip.createdAt);
        return clip.deletedAt === undefined && !clip.pinned && created < now - options.maxAgeMs;
      })
      .map((clip) => clip.id);
    if (ids.length > 0) await this.hardDelete(ids);
    await this.trimOutbox();
    return ids.length;
  }
}

/**
 * The JSON path of one settings key. Only the record's own keys are written by name: each is a
 * plain identifier, so quoting it keeps it one label whatever the path syntax.
 */
export function settingsKeyPath(key: string): string {
  if (!isSettingsKey(key)) throw new Error(`“${key}” is not a Tarno setting.`);
  return `$."${key}"`;
}
