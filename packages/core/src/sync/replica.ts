// The library as device sync sees it: versioned records per origin. Sessions read ranges from it
// and hand it the ranges they receive; it merges them, keeps thumbnails, notes holes, folds in
// clips that duplicate a local one and repairs the own origin after an old library came back.
// All its state is in the storage; its one piece of its own is the queue that orders applies.
import type { BlobRef, Clip, ClipMeta } from "../clip/types";
import type { Collection } from "../records/collection";
import type { ClipThumbnails } from "../records/thumbnails";
import type { OutboxBody } from "../records/outbox";
import type { LamportClock } from "../shared/clock";
import {
  changeSummary,
  held,
  mergeRecords,
  recordKey,
  recordSize,
  sameRecord,
  versionsByRecord,
  type ChangeSummary,
  type ClipRecord,
  type ClipThumbs,
  type SyncRecord,
  type SyncVector,
  type SyncVersion,
} from "./records";

export const MAX_BATCH_BYTES = 262_144;
export const HOLE_LIFETIME_MS = 2_592_000_000;
export const ANNOUNCE_BATCH = 200;

/** What the replica asks of the library's storage. */
export interface ReplicaStorage {
  syncVector(): Promise<Record<string, number>>;
  syncSeededThrough?(): Promise<number>;
  listSyncVersions(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
  ): Promise<SyncVersion[]>;
  getSyncVersions(records: readonly { kind: string; id: string }[]): Promise<SyncVersion[]>;
  commitSyncBatch(batch: {
    clips: readonly ClipRecord[];
    collections: readonly Collection[];
    purges?: readonly string[];
    versions?: readonly SyncVersion[];
    vector?: Readonly<Record<string, number>>;
  }): Promise<void>;
  getClipRecords(ids: readonly string[]): Promise<ClipRecord[]>;
  getCollection(id: string): Promise<Collection | null>;
  purgedAmong(ids: readonly string[]): Promise<string[]>;
  findByHashes?(
    hashes: readonly string[],
    options?: { includeDeleted?: boolean; includeExpired?: boolean },
  ): Promise<Clip[]>;
  findByHash?(hash: string): Promise<Clip | null>;
  /** Hard delete with purges that every device receives. */
  deleteClips?(ids: readonly string[]): Promise<void>;
  getClipThumbnails?(id: string): Promise<ClipThumbnails | null>;
  getClipThumbnailsMany?(ids: readonly string[]): Promise<ClipThumbnails[]>;
  saveClipThumbnails?(record: ClipThumbnails): Promise<void>;
  getSettings?(): Promise<Record<string, unknown> | null>;
  addSyncHoles?(origin: string, seqs: readonly number[], at: number, tried?: string): Promise<void>;
  listSyncHoles?(
    peer: string,
    limit: number,
    olderThan: number,
  ): Promise<{ origin: string; seq: number }[]>;
  answerSyncHoles?(
    origin: string,
    after: number,
    upTo: number,
    seqs: readonly number[],
    peer: string,
  ): Promise<void>;
  garbageCollectDerived?(): Promise<unknown>;
  recordPurged?(ids: readonly string[], at?: number, scope?: "synced" | "local"): Promise<void>;
  getClips?(ids: readonly string[]): Promise<Clip[]>;
  listCollections?(): Promise<Collection[]>;
  listSyncClipIds?(options?: { includeDeleted?: boolean }): Promise<string[]>;
  enqueueOutboxMany?(bodies: readonly OutboxBody[]): Promise<void>;
  discardOutbox?(): Promise<void>;
}

/** The sealed thumbnails the replica reads and writes. */
export interface ReplicaBlobs {
  get(id: string): Promise<Uint8Array | null>;
  has(id: string): Promise<boolean>;
  put(id: string, bytes: Uint8Array, options?: { overwrite?: boolean }): Promise<void>;
}

/** What the copy that gives way hands to the survivor. */
export interface CollapsedLoser {
  id: string;
  createdAt: string;
  meta: ClipMeta;
  pinned: boolean;
  collectionIds: readonly string[];
  deletedAt?: string;
  expiresAt?: string;
}

export interface CollapseNotice {
  survivorId: string;
  loser: CollapsedLoser;
}

export interface ContentReplacedNotice {
  local: ClipRecord;
  merged: ClipRecord;
  concurrent: boolean;
}

export interface ReplicaOptions {
  storage: ReplicaStorage;
  /** This device's origin. */
  origin: string;
  blobStore?: ReplicaBlobs;
  observeClock?: (stamp: LamportClock) => void;
  onContentReplaced?: (notice: ContentReplacedNotice) => void | Promise<void>;
  /** The survivor takes what the loser hands it, before the loser is removed; answering false
   * says the survivor did not change. */
  onTwinCollapsed?: (notice: CollapseNotice) => boolean | void | Promise<boolean | void>;
  holdsKey?: (keyId: string) => boolean;
  maxBatchBytes?: number;
  /** Milliseconds since 1970; tests fix it. */
  now?: () => number;
  /** A turn of the event loop between batches of a long announcement. */
  yieldTurn?: () => Promise<void>;
}

export interface ReadResult {
  records: SyncRecord[];
  lastSeq: number;
  unserved: number[];
}

export interface AppliedRange {
  origin: string;
  after: number;
  upTo: number;
  records: readonly SyncRecord[];
}

export interface ApplyResult {
  changed: boolean;
  changedIds: ChangeSummary[];
  advanced: boolean;
  restamped?: true;
  /** Twins were folded: the purges and the keepers' changes are new changes of this device's own
   * origin, for the sessions to send on as they send a local change. */
  collapsed?: true;
}

function byAge(a: { createdAt: string; id: string }, b: { createdAt: string; id: string }): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

function syncableClip(clip: Pick<Clip, "ephemeral" | "meta">): boolean {
  return !clip.ephemeral && (clip.meta as { localOnly?: unknown }).localOnly !== true;
}

type TwinCandidate = CollapsedLoser & { hash: string };

const asLoser = (clip: CollapsedLoser): CollapsedLoser => ({
  id: clip.id,
  createdAt: clip.createdAt,
  meta: clip.meta,
  pinned: clip.pinned,
  collectionIds: clip.collectionIds,
  ...(clip.deletedAt ? { deletedAt: clip.deletedAt } : {}),
  ...(clip.expiresAt ? { expiresAt: clip.expiresAt } : {}),
});

/** Per content hash that an apply touched: the copy that stays and the ones that give way. */
interface TwinGroup {
  keeper: TwinCandidate;
  losers: TwinCandidate[];
}

/**
 * The twin rule. Syncable copies of one content hash fold into one clip whenever they meet on a
 * device: a clip arriving that this device has not held, with every syncable copy of its hash
 * held here, Trash and expired ones included. The keeper is the oldest by `createdAt`, then id;
 * the others are taken in as they arrive, hand the keeper their later use, pin, collections,
 * liveness and expiry (`onTwinCollapsed`), and are then removed with purges that every device
 * receives. Keeper and losers follow from the records alone, never from what is live here or
 * what arrived first, and a copy only ever gives way to an older one, so every device that meets
 * the copies removes the same ones and all end with the same clips.
 */
function twinGroups(
  arriving: readonly TwinCandidate[],
  held: readonly TwinCandidate[],
): Map<string, TwinGroup> {
  const members = new Map<string, Map<string, TwinCandidate>>();
  for (const clip of [...held, ...arriving]) {
    let group = members.get(clip.hash);
    if (!group) members.set(clip.hash, (group = new Map()));
    group.set(clip.id, clip);
  }
  const out = new Map<string, TwinGroup>();
  for (const [hash, group] of members) {
    if (group.size < 2) continue;
    const [keeper, ...losers] = [...group.values()].sort(byAge);
    out.set(hash, { keeper: keeper!, losers });
  }
  return out;
}

export class SyncReplica {
  private queue: Promise<unknown> = Promise.resolve();
  private readonly storage: ReplicaStorage;
  readonly origin: string;

  constructor(private readonly options: ReplicaOptions) {
    this.storage = options.storage;
    this.origin = options.origin;
  }

  private now(): number {
    return this.options.now?.() ?? Date.now();
  }

  vector(): Promise<Record<string, number>> {
    return this.storage.syncVector();
  }

  async seededThrough(): Promise<number> {
    try {
      return (await this.storage.syncSeededThrough?.()) ?? 0;
    } catch {
      return 0;
    }
  }

  get keepsHoles(): boolean {
    return this.storage.listSyncHoles !== undefined && this.storage.addSyncHoles !== undefined;
  }

  // ---- reading ---------------------------------------------------------------------------

  async readRange(
    origin: string,
    after: number,
    upTo: number,
    limit: number,
    options: { omitThumbsThrough?: number } = {},
  ): Promise<ReadResult> {
    const found = await this.storage.listSyncVersions(origin, after, upTo, limit + 1);
    const kept = found.slice(0, limit);
    const omitThrough = origin === this.origin ? (options.omitThumbsThrough ?? 0) : 0;
    const wantThumbs = new Set(
      kept.filter((v) => v.kind === "clip" && v.seq > omitThrough).map((v) => v.id),
    );
    const loaded = await this.loadRecords(kept);
    await this.attachThumbs(loaded, wantThumbs);
    const budget = this.options.maxBatchBytes ?? MAX_BATCH_BYTES;
    const records: SyncRecord[] = [];
    const aside: SyncVersion[] = [];
    let total = 0;
    let lastSeq: number | undefined;
    for (const [i, version] of kept.entries()) {
      const record = loaded.get(recordKey(version.kind, version.id));
      const size = record ? recordSize(record) : 0;
      if (i > 0 && total + size > budget) {
        lastSeq = kept[i - 1]!.seq;
        break;
      }
      total += size;
      if (record) records.push(record);
      else if (version.kind !== "purge") aside.push(version);
    }
    if (lastSeq === undefined) {
      lastSeq = found.length > limit && kept.length > 0 ? kept[kept.length - 1]!.seq : upTo;
    }
    const purgeVersions = aside.length
      ? await this.storage.getSyncVersions(aside.map((v) => ({ kind: "purge", id: v.id })))
      : [];
    const purged = new Set(purgeVersions.map((v) => v.id));
    const unserved = aside.filter((v) => !purged.has(v.id)).map((v) => v.seq);
    return { records, lastSeq, unserved };
  }

  /** The records the versions name, each with its full versions map; missing ones left out. */
  private async loadRecords(versions: readonly SyncVersion[]): Promise<Map<string, SyncRecord>> {
    const out = new Map<string, SyncRecord>();
    if (versions.length === 0) return out;
    const clipIds = versions.filter((v) => v.kind === "clip").map((v) => v.id);
    const collectionIds = versions.filter((v) => v.kind === "collection").map((v) => v.id);
    const purgeIds = versions.filter((v) => v.kind === "purge").map((v) => v.id);
    const maps = versionsByRecord(
      await this.storage.getSyncVersions(versions.map((v) => ({ kind: v.kind, id: v.id }))),
    );
    const versionsOf = (kind: string, id: string): SyncVector =>
      maps.get(recordKey(kind, id)) ?? {};
    if (clipIds.length > 0) {
      for (const clip of await this.storage.getClipRecords(clipIds)) {
        out.set(recordKey("clip", clip.id), {
          kind: "clip",
          id: clip.id,
          versions: versionsOf("clip", clip.id),
          clip,
        });
      }
    }
    for (const id of collectionIds) {
      const collection = await this.storage.getCollection(id);
      if (collection) {
        out.set(recordKey("collection", id), {
          kind: "collection",
          id,
          versions: versionsOf("collection", id),
          collection,
        });
      }
    }
    if (purgeIds.length > 0) {
      for (const id of await this.storage.purgedAmong(purgeIds)) {
        out.set(recordKey("purge", id), { kind: "purge", id, versions: versionsOf("purge", id) });
      }
    }
    return out;
  }

  private async thumbnailRefs(ids: readonly string[]): Promise<ClipThumbnails[]> {
    if (ids.length === 0) return [];
    if (this.storage.getClipThumbnailsMany) return this.storage.getClipThumbnailsMany(ids);
    const out: ClipThumbnails[] = [];
    for (const id of ids) {
      const refs = await this.storage.getClipThumbnails?.(id);
      if (refs) out.push(refs);
    }
    return out;
  }

  private async attachThumbs(
    records: Map<string, SyncRecord>,
    wanted: ReadonlySet<string>,
  ): Promise<void> {
    const blobs = this.options.blobStore;
    if (!blobs) return;
    const ids = [...records.values()]
      .filter((r) => r.kind === "clip" && r.clip.blob && wanted.has(r.id))
      .map((r) => r.id);
    for (const refs of await this.thumbnailRefs(ids)) {
      const thumbs: ClipThumbs = {};
      for (const slot of ["list", "card"] as const) {
        const ref = refs[slot];
        if (!ref) continue;
        const bytes = await blobs.get(ref.id);
        if (bytes) thumbs[slot] = { ref, bytes };
      }
      const record = records.get(recordKey("clip", refs.clipId));
      if (record?.kind === "clip" && (thumbs.list || thumbs.card)) {
        records.set(recordKey("clip", record.id), { ...record, thumbs });
      }
    }
  }

  // ---- applying --------------------------------------------------------------------------

  /** Applies strictly one range after another for the whole device; a failure fails its call. */
  applyRange(range: AppliedRange): Promise<ApplyResult> {
    const run = this.queue.then(() => this.applyNow(range));
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async twinCheckOn(): Promise<boolean> {
    const settings = await this.storage.getSettings?.().catch(() => null);
    if (!settings) return true;
    return (settings.duplicateBehavior ?? "bump") === "bump";
  }

  private async localTwins(hashes: readonly string[]): Promise<Clip[]> {
    if (hashes.length === 0) return [];
    if (this.storage.findByHashes) {
      return this.storage.findByHashes(hashes, { includeDeleted: true, includeExpired: true });
    }
    const out: Clip[] = [];
    for (const hash of hashes) {
      const clip = await this.storage.findByHash?.(hash);
      if (clip) out.push(clip);
    }
    return out;
  }

  private async applyNow(range: AppliedRange): Promise<ApplyResult> {
    const { origin, after, upTo } = range;
    const purgedHere = new Set(range.records.filter((r) => r.kind === "purge").map((r) => r.id));
    const clipIds = range.records.filter((r) => r.kind === "clip").map((r) => r.id);
    const alreadyPurged = new Set(
      clipIds.length ? await this.storage.purgedAmong(clipIds) : ([] as string[]),
    );
    const incoming = range.records.filter(
      (r) => r.kind !== "clip" || (!purgedHere.has(r.id) && !alreadyPurged.has(r.id)),
    );
    const local = await this.loadRecords(
      incoming.map((r) => ({ kind: r.kind, id: r.id, origin: "", seq: 0 })),
    );

    // The twin check (the rule at twinGroups): new incoming clips against the copies held here.
    const twinsOn = await this.twinCheckOn();
    const arriving: TwinCandidate[] = [];
    for (const record of incoming) {
      if (record.kind !== "clip" || local.has(recordKey("clip", record.id))) continue;
      if (syncableClip(record.clip)) arriving.push(record.clip);
    }
    let twins = new Map<string, TwinGroup>();
    if (twinsOn && arriving.length > 0) {
      const hashes = [...new Set(arriving.map((clip) => clip.hash))];
      const held = (await this.localTwins(hashes)).filter(
        (clip) => syncableClip(clip) && !purgedHere.has(clip.id),
      );
      twins = twinGroups(arriving, held);
    }
    const losers = new Set<string>();
    for (const group of twins.values()) for (const loser of group.losers) losers.add(loser.id);

    const clips = new Map<string, ClipRecord>();
    const collections = new Map<string, Collection>();
    const purges = new Set<string>();
    const versions: SyncVersion[] = [];
    const summaries = new Map<string, ChangeSummary>();
    const observe = this.options.observeClock;

    for (const record of incoming) {
      const key = recordKey(record.kind, record.id);
      const mine = local.get(key);
      const merged = mine ? mergeRecords(mine, record) : record;
      if (observe) {
        if (merged.kind === "collection") observe(merged.collection.clock);
        if (merged.kind === "clip") {
          observe(merged.clip.fieldsClock);
          for (const entry of Object.values(merged.clip.members)) observe(entry.clock);
        }
      }
      if (mine?.kind === "clip" && merged.kind === "clip") {
        await this.noticeReplaced(mine, merged, record);
      }
      if (!mine || !sameRecord(mine, merged)) {
        summaries.set(key, changeSummary(merged));
        if (merged.kind === "clip") clips.set(merged.id, merged.clip);
        else if (merged.kind === "collection") collections.set(merged.id, merged.collection);
        else purges.add(merged.id);
      }
      for (const [versionOrigin, seq] of Object.entries(merged.versions)) {
        if (seq > held(mine?.versions ?? {}, versionOrigin)) {
          versions.push({ kind: merged.kind, id: merged.id, origin: versionOrigin, seq });
        }
      }
      local.set(key, merged);
    }

    const stored = await this.storage.syncVector();
    const c = held(stored, origin);
    const advanced = c >= after && c < upTo;
    await this.storeThumbs(incoming, losers);
    const written = clips.size > 0 || collections.size > 0 || purges.size > 0;
    if (written || versions.length > 0 || advanced) {
      await this.storage.commitSyncBatch({
        clips: [...clips.values()],
        collections: [...collections.values()],
        ...(purges.size > 0 ? { purges: [...purges] } : {}),
        versions,
        ...(advanced ? { vector: { [origin]: upTo } } : {}),
      });
    }
    const result: ApplyResult = {
      changed: written,
      changedIds: [...summaries.values()],
      advanced,
    };
    if (advanced && origin === this.origin && c > 0) {
      await this.repairOwnOrigin(c);
      result.restamped = true;
    }
    const arrived = new Set(arriving.map((clip) => clip.id));
    const removed = await this.collapseTwins(twins, arrived, local, result);
    if (purges.size > 0 || removed) {
      await this.storage.garbageCollectDerived?.().catch(() => undefined);
    }
    return result;
  }

  /**
   * Hands every loser's part to its keeper, then removes the losers for good. The keeper takes
   * over first, so a failure on the way leaves both copies (for another device or the duplicate
   * merge to fold) rather than a loser gone with its pin or collections. Answers whether any was
   * removed.
   */
  private async collapseTwins(
    twins: ReadonlyMap<string, TwinGroup>,
    arrived: ReadonlySet<string>,
    local: ReadonlyMap<string, SyncRecord>,
    result: ApplyResult,
  ): Promise<boolean> {
    if (twins.size === 0) return false;
    const gone = new Set<string>();
    const kept = new Set<string>();
    for (const { keeper, losers } of twins.values()) {
      for (const loser of losers) {
        // The loser as this apply left it: a held copy may have been merged with a newer one.
        const latest = local.get(recordKey("clip", loser.id));
        const state = latest?.kind === "clip" ? latest.clip : loser;
        const answer = await this.options.onTwinCollapsed?.({
          survivorId: keeper.id,
          loser: asLoser(state),
        });
        if (answer !== false) kept.add(keeper.id);
        gone.add(loser.id);
      }
    }
    await this.removeForGood([...gone]);
    // Views drop the copies they showed (those held here before) and reload the keepers.
    const summaries = result.changedIds.filter(
      (s) => !(s.kind === "clip" && (gone.has(s.id) || kept.has(s.id))),
    );
    for (const id of gone) if (!arrived.has(id)) summaries.push({ kind: "purge", id });
    const keepers = await this.loadRecords(
      [...kept].map((id) => ({ kind: "clip", id, origin: "", seq: 0 })),
    );
    for (const id of kept) {
      const survivor = keepers.get(recordKey("clip", id)) ?? local.get(recordKey("clip", id));
      if (survivor) summaries.push(changeSummary(survivor));
    }
    result.changedIds = summaries;
    result.changed = true;
    result.collapsed = true;
    return true;
  }

  /** Hard delete with purges every device receives, so the decision travels with the data. */
  private async removeForGood(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    if (this.storage.deleteClips) {
      await this.storage.deleteClips(ids);
      return;
    }
    await this.storage.commitSyncBatch({ clips: [], collections: [], purges: ids });
    await this.storage.recordPurged?.(ids, this.now(), "synced");
  }

  private async noticeReplaced(
    mine: Extract<SyncRecord, { kind: "clip" }>,
    merged: Extract<SyncRecord, { kind: "clip" }>,
    incoming: SyncRecord,
  ): Promise<void> {
    const before = mine.clip;
    if (!this.options.onContentReplaced) return;
    if ((merged.clip.text ?? "") === (before.text ?? "") || (before.text ?? "") === "") return;
    if (before.deletedAt || before.sensitive || before.ephemeral) return;
    const own = held(mine.versions, this.origin);
    const concurrent = own > 0 && own > held(incoming.versions, this.origin);
    await this.options.onContentReplaced({ local: before, merged: merged.clip, concurrent });
  }

  private async storeThumbs(
    records: readonly SyncRecord[],
    losers: ReadonlySet<string>,
  ): Promise<void> {
    const blobs = this.options.blobStore;
    const save = this.storage.saveClipThumbnails;
    if (!blobs || !save) return;
    const holds = this.options.holdsKey ?? (() => true);
    for (const record of records) {
      if (record.kind !== "clip" || !record.thumbs) continue;
      if (losers.has(record.id)) continue;
      const current = (await this.thumbnailRefs([record.id]))[0] ?? { clipId: record.id };
      const next: ClipThumbnails = { ...current, clipId: record.id };
      let changed = false;
      for (const slot of ["list", "card"] as const) {
        const entry = record.thumbs[slot];
        if (!entry || !holds(entry.ref.keyId)) continue;
        const present: BlobRef | undefined = current[slot];
        if (present && holds(present.keyId)) continue;
        if (present) await blobs.put(entry.ref.id, entry.bytes, { overwrite: true });
        else if (!(await blobs.has(entry.ref.id))) await blobs.put(entry.ref.id, entry.bytes);
        next[slot] = entry.ref;
        changed = true;
      }
      if (changed) await save.call(this.storage, next);
    }
  }

  // ---- the own origin ----------------------------------------------------------------------

  /** The peers know numbers 1..c of this origin that this device issued again: send ours anew
   * and fetch theirs back. */
  private async repairOwnOrigin(c: number): Promise<void> {
    const versions = await this.storage.listSyncVersions(this.origin, 0, c, c + 1);
    const clipIds = versions.filter((v) => v.kind === "clip").map((v) => v.id);
    const collectionIds = versions.filter((v) => v.kind === "collection").map((v) => v.id);
    const purgeIds = versions.filter((v) => v.kind === "purge").map((v) => v.id);
    if (clipIds.length > 0 || collectionIds.length > 0) {
      await this.announce({ clipIds, collectionIds });
    }
    if (purgeIds.length > 0) {
      const still = await this.storage.purgedAmong(purgeIds);
      if (still.length > 0) await this.storage.recordPurged?.(still, this.now(), "synced");
    }
    await this.noteHoles(
      this.origin,
      Array.from({ length: c }, (_, i) => i + 1),
    );
  }

  /**
   * Announces records again as new local changes: the given collections (or every one that is not
   * local-only), then the given clips (or all) in batches of 200, syncable and unexpired only.
   */
  async announce(
    which: { clipIds?: readonly string[]; collectionIds?: readonly string[] } = {},
  ): Promise<{ clips: number; collections: number }> {
    const storage = this.storage;
    if (!storage.enqueueOutboxMany || !storage.getClips) return { clips: 0, collections: 0 };
    const nowIso = new Date(this.now()).toISOString();
    const allCollections = (await storage.listCollections?.()) ?? [];
    const wantedCollections = which.collectionIds ? new Set(which.collectionIds) : null;
    const collections = allCollections.filter(
      (c) => c.localOnly !== true && (!wantedCollections || wantedCollections.has(c.id)),
    );
    if (collections.length > 0) {
      await storage.enqueueOutboxMany(
        collections.map((collection) => ({
          kind: "collection",
          collection: collection as unknown as { id: string } & Record<string, unknown>,
        })),
      );
    }
    const clipIds =
      which.clipIds ?? (await storage.listSyncClipIds?.({ includeDeleted: true })) ?? [];
    let clips = 0;
    for (let start = 0; start < clipIds.length; start += ANNOUNCE_BATCH) {
      if (start > 0) await (this.options.yieldTurn?.() ?? new Promise((r) => setTimeout(r, 0)));
      const batch = (await storage.getClips(clipIds.slice(start, start + ANNOUNCE_BATCH))).filter(
        (clip) =>
          syncableClip(clip) &&
          (clip.expiresAt === undefined || clip.expiresAt === null || clip.expiresAt > nowIso),
      );
      if (batch.length === 0) continue;
      await storage.enqueueOutboxMany(
        batch.map((clip) => ({
          kind: "clip",
          clip: clip as unknown as { id: string } & Record<string, unknown>,
        })),
      );
      clips += batch.length;
    }
    await storage.discardOutbox?.();
    return { clips, collections: collections.length };
  }

  // ---- holes -------------------------------------------------------------------------------

  async noteHoles(origin: string, numbers: readonly number[], peerId?: string): Promise<void> {
    if (numbers.length === 0 || !this.storage.addSyncHoles) return;
    await this.storage.addSyncHoles(origin, numbers, this.now(), peerId ?? "");
  }

  async holesFor(peerId: string, limit: number): Promise<{ origin: string; seq: number }[]> {
    if (!this.storage.listSyncHoles) return [];
    return this.storage.listSyncHoles(peerId, limit, this.now() - HOLE_LIFETIME_MS);
  }

  async answerHoles(
    origin: string,
    after: number,
    upTo: number,
    unserved: readonly number[],
    peerId: string,
  ): Promise<void> {
    await this.storage.answerSyncHoles?.(origin, after, upTo, unserved, peerId);
  }
}
