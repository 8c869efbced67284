// What every storage of the pages offers (the SQLite one and its in-memory twin), search
// included, and the seam through which device sync adds its own statements.
import type { GroupKey, SealedValue } from "@tarno/core/crypto";
import type { Clip } from "@tarno/core/clip";
import type {
  ClipSummary,
  ClipSyncRecord,
  InvalidClipRecord,
  Collection,
  Device,
  AiFeedbackEntry,
  ClipAiEnrichment,
  OutboxBody,
  OutboxEntry,
  ClipRevision,
  ClipThumbnails,
} from "@tarno/core/records";
import type { ScorerOptions, SearchHit } from "@tarno/core/search";
import type { BackfillOptions, SemanticIndexStatus } from "./search/searchIndex";
import type { DatabaseStatement, SqlRow } from "./sqlBridge";

export const SYNC_UNAVAILABLE = "Device sync bookkeeping is not available in this page yet.";
export const REVISION_REFUSED = "Only contested snippet safety values may be stored.";

/** Options of `listClips` and `listClipSummaries`; all optional. */
export interface ClipListQuery {
  deletedOnly?: boolean;
  includeDeleted?: boolean;
  includeExpired?: boolean;
  types?: readonly string[];
  pinned?: boolean;
  after?: string;
  before?: string;
  collectionId?: string;
  /** Only clips whose content is a blob. */
  withBlob?: boolean;
  afterId?: string;
  limit?: number;
  offset?: number;
}

export interface SyncClipIdOptions {
  includeDeleted?: boolean;
  includeExpired?: boolean;
  blobsOnly?: boolean;
  blobId?: string;
}

export interface StorageUsage {
  totalBytes: number;
  byType: Record<string, { clips: number; bytes: number }>;
}

export interface DerivedCleanup {
  enrichment: number;
  search: number;
  embeddings: number;
}

/** What converting inline sealed content did; rows that could not be opened stay as they were. */
export interface InlineContentReport {
  clips: number;
  revisions: number;
  skipped: { table: "clips" | "clip_revisions"; id: string; reason: string }[];
}

export interface SyncVersion {
  kind: string;
  id: string;
  origin: string;
  seq: number;
}

export interface SyncHole {
  origin: string;
  seq: number;
  tried: string;
  createdAt: number;
}

/** A batch received by device sync: clips in their sync form, collections, and bookkeeping. */
export interface SyncBatch {
  clips: readonly ClipSyncRecord[];
  collections: readonly Collection[];
  /** Clips removed for good. */
  purges?: readonly string[];
  /** Versions the batch's records carry; a stored number is only ever raised. */
  versions?: readonly SyncVersion[];
  /** How far this device now holds each origin. */
  vector?: Readonly<Record<string, number>>;
}

export type PurgeScope = "synced" | "local";

/** Rows the sync statements answer use these column names. */
export interface SyncStatements {
  seedOrigin(origin: string): DatabaseStatement[];
  repointOrigin(origin: string): DatabaseStatement[];
  /** Columns kind, id, origin, seq. */
  listVersions(origin: string, after: number, upTo: number, limit: number): DatabaseStatement;
  /** Columns kind, id, origin, seq; for at most 400 record ids. */
  versionsOf(ids: readonly string[]): DatabaseStatement;
  addHoles(
    origin: string,
    seqs: readonly number[],
    createdAt: number,
    tried: string,
  ): DatabaseStatement[];
  /** The first statement ages holes out, the second lists (columns origin, seq, tried, created_at). */
  listHoles(peer: string, limit: number, olderThan: number): [DatabaseStatement, DatabaseStatement];
  answerHoles(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): DatabaseStatement[];
  markDelivered(origin: string, seq: number, peer: string): DatabaseStatement[];
  peerVector(peer: string, vector: Readonly<Record<string, number>>): DatabaseStatement[];
  /** The second statement's change count is the number of versions removed. */
  compactVersions(paired: readonly string[], revoked: readonly string[]): DatabaseStatement[];
  purge(ids: readonly string[], at: number, scope: PurgeScope): DatabaseStatement[];
  /** The bookkeeping of a received batch, after its clips and collections: purges, versions,
   * vector, counter. `now` is in milliseconds. */
  batch(batch: SyncBatch, now: number): DatabaseStatement[];
  /** Column id. */
  pendingClipIds(): DatabaseStatement;
  /** Columns peer, count. */
  peerBacklog(): DatabaseStatement;
}

/** The sentence embedding of a text; a failure or an empty list means no vector. */
export type EmbedText = (text: string, kind: "passage" | "query") => Promise<number[]>;

/** Options of `searchClips`: the scorer's filters and what search by meaning may do. */
export interface SearchOptions extends ScorerOptions {
  /** Search by meaning allowed. */
  semantic?: boolean;
  /** Text to embed instead of the keyword text. */
  semanticQuery?: string;
  minSemanticScore?: number;
}

/** Search and its two indexes, as the clip store drives them. */
export interface SearchOperations {
  searchClips(text: string, options?: SearchOptions): Promise<SearchHit[]>;
  /** Writes every full-text row again, e.g. after the full-text switch changed. */
  rebuildSearchIndex(): Promise<void>;
  setEmbeddingsEnabled(enabled: boolean): void;
  semanticIndexStatus(): Promise<SemanticIndexStatus>;
  backfillEmbeddings(options?: BackfillOptions): Promise<SemanticIndexStatus>;
  invalidateSemanticIndex(): Promise<void>;
}

/** What a storage is built with. */
export interface StorageConfig {
  embedText?: EmbedText;
  embeddingVersion?: () => Promise<string>;
  /** Opens sealed content with whichever known group key its key id names. */
  decryptClip?: (content: SealedValue) => string;
  groupKey?: () => GroupKey | undefined;
  fullTextEnabled?: () => boolean;
  schemaMaintenance?: boolean;
  /** The current time in milliseconds; tests fix it. */
  now?: () => number;
}

/** Where the settings record is read and written; it is never sealed, so no keys are needed. */
export type SettingsStorage = Pick<
  PageStorage,
  "getSettings" | "saveSettings" | "saveSettingsKeys"
>;

/** The storage operations every subsystem of the pages uses. */
export interface PageStorage extends SearchOperations {
  init(): Promise<void>;
  /** Schema and data upkeep that one window runs per process. */
  runMaintenance?(): Promise<void>;
  setActiveGroupKey(key: GroupKey | undefined): void;
  currentGroupKey(): GroupKey | undefined;
  clipPlaintext(clip: Clip): string;
  bodyText(clip: Clip | ClipSyncRecord): string;
  ftsPreviewText(clip: ClipSummary, extra?: string): string;

  upsertClip(clip: Clip): Promise<void>;
  commitCapture(clip: Clip, outboxBodies: readonly OutboxBody[]): Promise<void>;
  commitClipMutations(clips: readonly Clip[], outboxBodies: readonly OutboxBody[]): Promise<void>;
  upsertClips(clips: readonly Clip[]): Promise<void>;
  commitSyncBatch(batch: SyncBatch): Promise<void>;
  commitCollectionMutation(
    collection: Collection,
    outboxBodies: readonly OutboxBody[],
  ): Promise<void>;
  hardDelete(ids: readonly string[]): Promise<void>;
  getKv<T = unknown>(key: string): Promise<T | null>;
  setKv(key: string, value: unknown): Promise<void>;
  listInvalidClipRecords(): Promise<InvalidClipRecord[]>;
  exportInvalidClipRow(id: string): Promise<SqlRow | null>;
  migrateInlineContentToSqlCipher(): Promise<InlineContentReport>;

  getClip(id: string): Promise<Clip | null>;
  getClips(ids: readonly string[]): Promise<Clip[]>;
  getClipRecords(ids: readonly string[]): Promise<ClipSyncRecord[]>;
  listClips(query?: ClipListQuery): Promise<Clip[]>;
  listClipSummaries(query?: ClipListQuery): Promise<ClipSummary[]>;
  /** The ids `listClips` would answer, in its order, without reading the clips. */
  listClipIds(query?: ClipListQuery): Promise<string[]>;
  listSyncClipIds(options?: SyncClipIdOptions): Promise<string[]>;
  clipsWithBlobId(blobId: string): Promise<Clip[]>;
  liveClipTypes(): Promise<string[]>;
  /** Live text clips marked as snippets, in id order after `afterId`, at most `limit`. */
  snippetMarkedClips(afterId: string, limit: number): Promise<Clip[]>;
  duplicateContentHashes(): Promise<string[]>;
  storageUsage(): Promise<StorageUsage>;
  findByHash(hash: string): Promise<Clip | null>;
  /** Live, unexpired clips with any of the hashes; the flags let copies in Trash or expired in. */
  findByHashes(
    hashes: readonly string[],
    options?: { includeDeleted?: boolean; includeExpired?: boolean },
  ): Promise<Clip[]>;
  /** Every blob id named by any stored row, rows that fail their checks included. */
  referencedBlobIds(): Promise<Set<string>>;

  listClipRevisions(clipId: string): Promise<ClipRevision[]>;
  saveClipRevision(revision: ClipRevision): Promise<void>;
  deleteClipRevisions(clipId: string): Promise<void>;
  getClipAiEnrichment(id: string): Promise<ClipAiEnrichment | null>;
  getClipAiEnrichments(ids: readonly string[]): Promise<ClipAiEnrichment[]>;
  listClipAiEnrichments(): Promise<ClipAiEnrichment[]>;
  saveClipAiEnrichment(record: ClipAiEnrichment): Promise<void>;
  deleteClipAiEnrichment(id: string): Promise<void>;
  getClipThumbnails(id: string): Promise<ClipThumbnails | null>;
  getClipThumbnailsMany(ids: readonly string[]): Promise<ClipThumbnails[]>;
  listClipThumbnails(): Promise<ClipThumbnails[]>;
  saveClipThumbnails(record: ClipThumbnails): Promise<void>;
  deleteClipThumbnails(id: string): Promise<void>;

  upsertCollection(collection: Collection): Promise<void>;
  getCollection(id: string): Promise<Collection | null>;
  listCollections(): Promise<Collection[]>;
  listDevices(): Promise<Device[]>;
  upsertDevice(device: Device): Promise<void>;
  getSettings<T = Record<string, unknown>>(): Promise<T | null>;
  saveSettings(record: unknown): Promise<void>;
  /**
   * Writes the given keys into the stored settings record in one statement, leaving every other
   * key as stored (undefined removes a key); a record is created when none is stored. Only the
   * record's own keys are accepted.
   */
  saveSettingsKeys(changes: Readonly<Record<string, unknown>>): Promise<void>;
  getPasteStack(): Promise<string[]>;
  savePasteStack(ids: readonly string[]): Promise<void>;
  getPasteStackSession<T = unknown>(): Promise<T | null>;
  savePasteStackSession(session: unknown): Promise<void>;
  getPasteStackHistory<T = unknown>(): Promise<T[]>;
  savePasteStackHistory(runs: readonly unknown[]): Promise<void>;
  listAiFeedback(): Promise<AiFeedbackEntry[]>;
  saveAiFeedback(entry: AiFeedbackEntry): Promise<void>;
  loadImagePixelHashes(): Promise<Record<string, unknown>>;
  saveImagePixelHashes(map: Record<string, unknown>): Promise<void>;

  enqueueOutbox(body: OutboxBody): Promise<OutboxEntry>;
  enqueueOutboxMany(bodies: readonly OutboxBody[]): Promise<void>;
  pendingClipIds(): Promise<string[]>;
  discardOutbox(): Promise<void>;
  trimOutbox(): Promise<void>;

  ensureSyncOrigin(origin: string): Promise<void>;
  syncSeededThrough(): Promise<number>;
  syncVector(): Promise<Record<string, number>>;
  rewindSyncVector(): Promise<void>;
  listSyncVersions(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
  ): Promise<SyncVersion[]>;
  getSyncVersions(records: readonly { kind: string; id: string }[]): Promise<SyncVersion[]>;
  addSyncHoles(
    origin: string,
    seqs: readonly number[],
    createdAt: number,
    tried?: string,
  ): Promise<void>;
  listSyncHoles(peer: string, limit: number, olderThan: number): Promise<SyncHole[]>;
  answerSyncHoles(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): Promise<void>;
  markSyncDelivered(origin: string, seq: number, peer: string): Promise<void>;
  recordPeerVector(peer: string, vector: Readonly<Record<string, number>>): Promise<void>;
  compactSyncVersions(paired: readonly string[], revoked: readonly string[]): Promise<number>;
  syncPeerBacklog(): Promise<Record<string, number>>;
  maxLamportCounter(): Promise<number>;

  recordPurged(ids: readonly string[], at?: number, scope?: PurgeScope): Promise<void>;
  isPurged(id: string): Promise<boolean>;
  purgedAmong(ids: readonly string[]): Promise<string[]>;
  deleteClips(ids: readonly string[]): Promise<void>;
  prune(options?: { maxAgeMs?: number; now?: number }): Promise<number>;
  countOutsideRetention(ms: number, now?: number): Promise<number>;
  listTrashedBefore(time: string): Promise<string[]>;
  garbageCollectDerived(): Promise<DerivedCleanup>;
}

/** The storage operations that keep device sync's bookkeeping. */
export type SyncOperation =
  | "ensureSyncOrigin"
  | "syncSeededThrough"
  | "syncVector"
  | "rewindSyncVector"
  | "listSyncVersions"
  | "getSyncVersions"
  | "addSyncHoles"
  | "listSyncHoles"
  | "answerSyncHoles"
  | "markSyncDelivered"
  | "recordPeerVector"
  | "compactSyncVersions"
  | "syncPeerBacklog"
  | "pendingClipIds";
