// Older JSON backups brought into the library: each clip rebuilt as a clip of today (content
// sealed under the current key, pictures and long texts into the blob store) and committed alone.
import {
  isOutsideRetention,
  openEncryptedBackup,
  validateLegacyPayload,
  ENCRYPTED_BACKUP_FORMAT,
  type LegacyPayload,
} from "@tarno/core/backup";
import { contentHash, previewOf, sha256Hex, type Clip, type ClipType } from "@tarno/core/clip";
import { decodeBase64, sealText, utf8Bytes, type GroupKey } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import type { LamportClock } from "@tarno/core/shared";
import { stampMembership } from "@tarno/core/sync";
import { belongsInBlobStore, storeBlobRef, utf8Length, type BlobRef } from "../blobs/blobRefs";
import type { BlobStoreClient } from "../blobs/blobStore";
import { restoreCancelled } from "./archiveCommands";
import {
  clearForReplace,
  commitClips,
  emptyReplaceRecord,
  PHONE_BACKUP,
  type ImportMode,
  type ImportResult,
  type ReplaceRecord,
  type RestoreHost,
} from "./restore";

export const NOT_A_BACKUP = "This file is not a Tarno backup.";
export const MAX_LEGACY_BYTES = 268_435_456;

export interface LegacyHost extends RestoreHost {
  blobs: BlobStoreClient;
  /** This device's id, for the lowest clock a merged clip gets. */
  deviceId(): string;
}

type LegacyClip = LegacyPayload["clips"][number];

const DATA_URL = /^data:(image\/[A-Za-z0-9.+-]+);base64,([A-Za-z0-9+/]*={0,2})$/;

/** The checked payload of a legacy file's text, opened with the current key when sealed. */
export function legacyPayload(text: string, current: GroupKey): LegacyPayload {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new Error(NOT_A_BACKUP);
  }
  const object =
    typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const payload =
    object.format === ENCRYPTED_BACKUP_FORMAT ? openEncryptedBackup(text, current) : value;
  if ((payload as { kind?: unknown } | null)?.kind === "tarno.library-snapshot") {
    throw new Error(PHONE_BACKUP);
  }
  return validateLegacyPayload(payload);
}

/** A clip of today from a clip of the file. */
export async function rebuildLegacyClip(
  host: LegacyHost,
  clip: LegacyClip,
  hash: string,
  image: { bytes: Uint8Array; mime: string } | null,
  mode: ImportMode,
): Promise<Clip> {
  const current = host.groups()[0]!;
  const now = host.now();
  const clockValue = (): LamportClock =>
    mode === "merge" ? { counter: 0, deviceId: host.deviceId() } : host.clock.tick();
  const text = image ? "" : (clip.content ?? "");
  const meta = { ...((clip.meta as Record<string, unknown> | undefined) ?? {}) };
  let blob: BlobRef | undefined;
  if (image) {
    blob = await storeBlobRef(host.blobs, current, image.bytes, image.mime);
    Object.assign(meta, { mime: image.mime, bytes: image.bytes.length });
  } else if (belongsInBlobStore(clip.type, utf8Length(text))) {
    const mime = typeof meta.mime === "string" ? meta.mime : "text/plain";
    blob = await storeBlobRef(host.blobs, current, utf8Bytes(text), mime);
  }
  const sealed = sealText(current, blob ? "" : text);
  const createdAt = typeof clip.createdAt === "string" ? clip.createdAt : now;
  let rebuilt: Clip = {
    id: clip.id,
    type: clip.type as ClipType,
    content: { iv: sealed.iv, ciphertext: sealed.ciphertext, keyId: sealed.keyId },
    preview: typeof clip.preview === "string" ? clip.preview : image ? "" : previewOf(text),
    title: typeof clip.title === "string" ? clip.title : "",
    meta,
    pinned: clip.pinned === true,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt,
    updatedAt: typeof clip.updatedAt === "string" ? clip.updatedAt : createdAt,
    hash,
    fieldsClock: clockValue(),
    members: {},
    ...(blob ? { blob } : {}),
  };
  for (const id of clip.collectionIds) {
    rebuilt = stampMembership(rebuilt, id, true, clockValue(), now);
  }
  return rebuilt;
}

function cancelIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw restoreCancelled();
}

/** Imports a legacy file's text; `record` is filled as a replace goes, for its undo. */
export async function importLegacy(
  host: LegacyHost,
  json: string,
  mode: ImportMode,
  signal?: AbortSignal,
  record: ReplaceRecord = emptyReplaceRecord(),
): Promise<ImportResult> {
  const payload = legacyPayload(json, host.groups()[0]!);
  const storage = host.storage;
  if (mode === "replace") await clearForReplace(host, record);

  let collections = 0;
  const known = new Set(mode === "merge" ? (await storage.listCollections()).map((c) => c.id) : []);
  const liveBefore = new Set(record.collections.map((c) => c.id));
  for (const value of payload.collections) {
    cancelIfAborted(signal);
    if (known.has(value.id)) continue;
    const collection: Collection = {
      id: value.id,
      name: value.name,
      icon: value.icon || "🗂",
      color: value.color || "#0d9488",
      order: value.order ?? 0,
      updatedAt: host.now(),
      clock: host.clock.tick(),
    };
    await host.writeCollection(collection);
    if (mode === "replace" && !liveBefore.has(collection.id))
      record.addedCollections.push(collection);
    collections++;
  }

  const purged = new Set((await storage.purgedAmong?.(payload.clips.map((c) => c.id))) ?? []);
  const days = host.settings().retentionDays;
  const nowMs = Date.parse(host.now());
  const libraryIds = new Set<string>();
  const liveHashes = new Set<string>();
  if (mode === "merge") {
    for (const clip of await storage.listClips({ includeDeleted: true, includeExpired: true })) {
      libraryIds.add(clip.id);
      if (!clip.deletedAt) liveHashes.add(clip.hash);
    }
  }

  let imported = 0;
  let skipped = 0;
  let outsideRetention = 0;
  for (const clip of payload.clips) {
    cancelIfAborted(signal);
    if (clip.sensitive === true || clip.content === null || purged.has(clip.id)) {
      skipped++;
      continue;
    }
    if (isOutsideRetention(clip as { pinned?: unknown; createdAt?: unknown }, days, nowMs)) {
      outsideRetention++;
      continue;
    }
    let image: { bytes: Uint8Array; mime: string } | null = null;
    if (clip.type === "image") {
      const match = DATA_URL.exec(clip.content);
      if (!match || match[2]!.length % 4 !== 0) {
        skipped++;
        continue;
      }
      image = { mime: match[1]!, bytes: decodeBase64(match[2]!) };
    }
    const type = clip.type as ClipType;
    const hash = image
      ? contentHash(type, sha256Hex(image.bytes))
      : contentHash(type, clip.content);
    if (mode === "merge" && (libraryIds.has(clip.id) || liveHashes.has(hash))) {
      skipped++;
      continue;
    }
    const rebuilt = await rebuildLegacyClip(host, clip, hash, image, mode);
    if (mode === "replace") record.overwritten.push(...(await storage.getClips([clip.id])));
    record.written.push(clip.id);
    await commitClips(storage, [rebuilt]);
    libraryIds.add(clip.id);
    liveHashes.add(hash);
    imported++;
  }
  await host.refresh();
  cancelIfAborted(signal);

  if (payload.savedSearches) {
    const settings = host.settings();
    const current = [...settings.savedSearches];
    const ids = new Set(current.map((s) => (s as { id?: unknown }).id));
    const savedSearches =
      mode === "merge"
        ? [...current, ...payload.savedSearches.filter((s) => !ids.has(s.id))]
        : payload.savedSearches;
    await host.commitSettings({ ...settings, savedSearches });
    host.emitSettings();
  }
  host.flushSync();
  return { imported, skipped, collections, skippedPictures: 0, outsideRetention };
}
