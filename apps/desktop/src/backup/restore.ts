// Bringing an archive back into the library, by merge (adds only what the library lacks) or by
// replace (the library to Trash, then the backup with fresh clocks). A replace that fails or is
// cancelled is put back whole: the rows it overwrote are written back with fresh stamps, the clips
// it added go to Trash, the library's own clips come out of Trash and its collections revive.
import {
  isOutsideRetention,
  mergeLibrarySettings,
  openBackupArchive,
  type ArchiveSource,
  type LocatedBlob,
  type OpenedArchive,
} from "@tarno/core/backup";
import type { Clip, Members } from "@tarno/core/clip";
import { openText, sealText, type GroupKey } from "@tarno/core/crypto";
import type { Collection, OutboxBody } from "@tarno/core/records";
import { changedAt, type LamportClock, type SettingsRecord } from "@tarno/core/shared";
import { stampFields, stampTrash } from "@tarno/core/sync";
import { restoreArchiveBlobs, restoreCancelled, type StagedArchive } from "./archiveCommands";

export type ImportMode = "merge" | "replace";

export interface ImportResult {
  imported: number;
  skipped: number;
  collections: number;
  skippedPictures: number;
  outsideRetention: number;
}

export const PHONE_BACKUP = "This backup was made on a phone. Restore it from Tarno on your phone.";
export const UNDO_FAILED =
  "Restore failed and the library could not be put back. Your clips are in Trash: restore them from there.";
const BATCH = 200;

/** What a restore reads and writes of the library. */
export interface RestoreStorage {
  listClips(query: { includeDeleted: true; includeExpired: true }): Promise<Clip[]>;
  getClips(ids: readonly string[]): Promise<Clip[]>;
  listCollections(): Promise<Collection[]>;
  commitClipMutations(clips: readonly Clip[], outbox: readonly OutboxBody[]): Promise<void>;
  /** The ids among these that were deleted for good; a storage without the list has none. */
  purgedAmong?(ids: readonly string[]): Promise<string[]>;
}

export interface RestoreHost {
  storage: RestoreStorage;
  /** The current group key first, then the retained earlier ones. */
  groups(): readonly GroupKey[];
  clock: { tick(): LamportClock };
  settings(): SettingsRecord;
  commitSettings(record: SettingsRecord): Promise<void>;
  emitSettings(): void;
  /** Every clip that is not in Trash to Trash, synced; answers the ids it moved. */
  clearAll(): Promise<string[]>;
  restoreClips(ids: readonly string[]): Promise<void>;
  writeCollection(collection: Collection): Promise<void>;
  refresh(): Promise<void>;
  flushSync(): void;
  now(): string;
}

/** What a replace changed, kept until it ends so a failure can put the library back. */
export interface ReplaceRecord {
  clipIds: string[];
  collections: Collection[];
  /** The library's rows of the ids the restore writes, as they were before its first batch. */
  overwritten: Clip[];
  written: string[];
  addedCollections: Collection[];
}

function cancelIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw restoreCancelled();
}

function syncs(clip: Clip): boolean {
  return !clip.ephemeral && (clip.meta as { localOnly?: unknown }).localOnly !== true;
}

export async function commitClips(storage: RestoreStorage, clips: readonly Clip[]): Promise<void> {
  const outbox = clips
    .filter(syncs)
    .map((clip): OutboxBody => ({ kind: "clip", clip: { ...clip } }));
  await storage.commitClipMutations(clips, outbox);
}

/** New ticks for `fieldsClock` and then every membership clock, in that order. */
export function restamp(clip: Clip, clock: { tick(): LamportClock }): Clip {
  const fieldsClock = clock.tick();
  const members: Record<string, Members[string]> = {};
  for (const [id, entry] of Object.entries(clip.members)) {
    members[id] = { present: entry.present, clock: clock.tick() };
  }
  return { ...clip, fieldsClock, members };
}

function liveCollection(collection: Collection, clock: LamportClock, now: string): Collection {
  const { deletedAt: _gone, ...rest } = collection;
  return { ...rest, updatedAt: changedAt(now, collection.updatedAt), clock };
}

/** The archive opened with every group key; a phone's archive is refused. */
export async function openDesktopArchive(
  source: ArchiveSource,
  groups: readonly GroupKey[],
): Promise<OpenedArchive> {
  const opened = await openBackupArchive(source, groups);
  if (opened.header.platform !== "desktop") throw new Error(PHONE_BACKUP);
  return opened;
}

/** Moves the library to Trash and tombstones its collections, recording both. */
export async function clearForReplace(host: RestoreHost, record: ReplaceRecord): Promise<void> {
  record.collections = (await host.storage.listCollections()).filter((c) => !c.deletedAt);
  record.clipIds = await host.clearAll();
  for (const collection of record.collections) {
    const now = host.now();
    await host.writeCollection({
      ...collection,
      deletedAt: now,
      updatedAt: changedAt(now, collection.updatedAt),
      clock: host.clock.tick(),
    });
  }
}

/** Puts the library back as it was before a replace. */
export async function undoReplace(host: RestoreHost, record: ReplaceRecord): Promise<void> {
  const now = host.now();
  const kept = new Set(record.overwritten.map((clip) => clip.id));
  const putBack = record.overwritten.map((clip) => stampFields(clip, {}, host.clock.tick(), now));
  const added = await host.storage.getClips(record.written.filter((id) => !kept.has(id)));
  const trashed = added
    .filter((clip) => !clip.deletedAt)
    .map((clip) => stampTrash(clip, host.clock.tick(), now));
  for (let i = 0; i < putBack.length + trashed.length; i += BATCH) {
    await commitClips(host.storage, [...putBack, ...trashed].slice(i, i + BATCH));
  }
  await host.restoreClips(record.clipIds);
  for (const collection of record.collections) {
    await host.writeCollection(liveCollection(collection, host.clock.tick(), host.now()));
  }
  for (const collection of record.addedCollections) {
    const at = host.now();
    await host.writeCollection({
      ...collection,
      deletedAt: at,
      updatedAt: at,
      clock: host.clock.tick(),
    });
  }
  await host.refresh();
  host.flushSync();
}

export function emptyReplaceRecord(): ReplaceRecord {
  return { clipIds: [], collections: [], overwritten: [], written: [], addedCollections: [] };
}

/** Restores an opened archive; `record` is filled as a replace goes, for its undo. */
export async function restoreArchive(
  host: RestoreHost,
  staged: StagedArchive,
  opened: OpenedArchive,
  mode: ImportMode,
  signal?: AbortSignal,
  record: ReplaceRecord = emptyReplaceRecord(),
): Promise<ImportResult> {
  const { manifest } = opened;
  const storage = host.storage;
  let skipped = manifest.skippedSensitive;
  let skippedPictures = manifest.skippedPictures;
  let outsideRetention = 0;
  const days = host.settings().retentionDays;
  const nowMs = Date.parse(host.now());
  const clips = manifest.clips as unknown as Clip[];
  const purged = new Set((await storage.purgedAmong?.(clips.map((c) => c.id))) ?? []);
  const libraryIds = new Set<string>();
  const liveHashes = new Set<string>();
  if (mode === "merge") {
    for (const clip of await storage.listClips({ includeDeleted: true, includeExpired: true })) {
      libraryIds.add(clip.id);
      if (!clip.deletedAt) liveHashes.add(clip.hash);
    }
  }

  const taken: Clip[] = [];
  const takenHashes = new Set<string>();
  for (const clip of clips) {
    cancelIfAborted(signal);
    if (clip.blob && !opened.blobs.has(clip.blob.id)) {
      skippedPictures++;
    } else if (
      purged.has(clip.id) ||
      takenHashes.has(clip.hash) ||
      (mode === "merge" && (libraryIds.has(clip.id) || liveHashes.has(clip.hash)))
    ) {
      skipped++;
    } else if (isOutsideRetention(clip, days, nowMs)) {
      outsideRetention++;
    } else {
      taken.push(clip);
      takenHashes.add(clip.hash);
    }
  }

  // Every taken content must open before anything is written or moved to Trash.
  const current = host.groups()[0]!;
  const sealed = taken.map((clip) => {
    const text = openText(opened.group, clip.content);
    if (opened.group.id === current.id) return clip;
    const resealed = sealText(current, text);
    const content = { iv: resealed.iv, ciphertext: resealed.ciphertext, keyId: resealed.keyId };
    return { ...clip, content };
  });

  cancelIfAborted(signal);
  if (mode === "replace") await clearForReplace(host, record);
  cancelIfAborted(signal);
  if (mode === "replace") record.overwritten = await storage.getClips(sealed.map((c) => c.id));

  let collections = 0;
  const knownCollections = new Set(
    mode === "merge" ? (await storage.listCollections()).map((c) => c.id) : [],
  );
  const liveBefore = new Set(record.collections.map((c) => c.id));
  for (const value of manifest.collections as unknown as Collection[]) {
    if (knownCollections.has(value.id)) continue;
    const collection =
      mode === "merge" ? value : liveCollection(value, host.clock.tick(), host.now());
    await host.writeCollection(collection);
    if (mode === "replace" && !liveBefore.has(collection.id)) {
      record.addedCollections.push(collection);
    }
    collections++;
  }

  const blobs = new Map<string, LocatedBlob>();
  for (const clip of sealed) {
    const located = clip.blob && opened.blobs.get(clip.blob.id);
    if (located) blobs.set(located.id, located);
  }
  if (blobs.size > 0) await restoreArchiveBlobs(staged.name, [...blobs.values()]);

  for (let i = 0; i < sealed.length; i += BATCH) {
    if (i > 0) cancelIfAborted(signal);
    const batch = sealed.slice(i, i + BATCH);
    const stamped = mode === "replace" ? batch.map((clip) => restamp(clip, host.clock)) : batch;
    record.written.push(...stamped.map((clip) => clip.id));
    await commitClips(storage, stamped);
  }
  await host.refresh();

  const merged = mergeLibrarySettings(host.settings(), manifest.librarySettings);
  await host.commitSettings(
    mode === "replace"
      ? { ...merged, savedSearches: manifest.librarySettings.savedSearches }
      : merged,
  );
  host.emitSettings();
  host.flushSync();
  return { imported: sealed.length, skipped, collections, skippedPictures, outsideRetention };
}

/** Runs a restore; a replace that fails is put back, and the pending file is discarded after. */
export async function runImport(
  host: RestoreHost,
  restore: (record: ReplaceRecord) => Promise<ImportResult>,
  mode: ImportMode,
): Promise<ImportResult> {
  const record = emptyReplaceRecord();
  try {
    return await restore(record);
  } catch (error) {
    if (mode === "replace") {
      try {
        await undoReplace(host, record);
      } catch {
        throw new Error(UNDO_FAILED);
      }
    }
    throw error;
  }
}
