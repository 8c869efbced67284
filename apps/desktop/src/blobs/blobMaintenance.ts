// Keeping the blob store in step with the library: deleting blobs nothing refers to, moving
// references onto the active group key after a key change, and link-preview pictures.
import { type GroupKey, decodeBase64 } from "@tarno/core/crypto";
import type { Clip } from "@tarno/core/clip";
import type { ClipAiEnrichment, LinkPreview, ClipThumbnails } from "@tarno/core/records";
import { openBlob, storeBlobRef, type BlobRef } from "./blobRefs";
import { FRESH_BLOB_MS, type BlobStoreClient } from "./blobStore";

// ---- unreferenced blobs -------------------------------------------------------------------

export interface BlobReferenceSource {
  /** Every blob id any stored row names, rows kept for repair included. */
  referencedBlobIds(): Promise<Set<string>>;
  getKv<T = unknown>(key: string): Promise<T | null>;
  setKv(key: string, value: unknown): Promise<void>;
}

/** The library's note of blobs found unreferenced: id to the time (ms) they were first found so. */
export const UNREFERENCED_BLOBS_KEY = "blobs.unreferencedSince";

function unreferencedNotes(raw: unknown): Map<string, number> {
  const notes = new Map<string, number>();
  if (typeof raw !== "object" || raw === null || Array.isArray(raw)) return notes;
  for (const [id, since] of Object.entries(raw)) {
    if (typeof since === "number" && Number.isFinite(since)) notes.set(id, since);
  }
  return notes;
}

/**
 * Deletes the blobs that no row names. Any window or the core may have stored a blob whose row
 * is still on its way, so a blob goes only once it was found unreferenced by an earlier pass at
 * least `FRESH_BLOB_MS` ago; those notes live in the library, shared by every window and start.
 * Blobs this page stored lately are spared outright. Answers how many were deleted; stops at the
 * first failing delete.
 */
export async function collectUnreferencedBlobs(
  storage: BlobReferenceSource,
  client: BlobStoreClient,
  now: number = Date.now(),
): Promise<number> {
  const stored = await client.list();
  const referenced = await storage.referencedBlobIds();
  const fresh = (await client.recentlyStored?.(now - FRESH_BLOB_MS)) ?? new Set<string>();
  const earlier = unreferencedNotes(await storage.getKv(UNREFERENCED_BLOBS_KEY));
  const notes: Record<string, number> = {};
  const due: string[] = [];
  for (const id of stored) {
    if (referenced.has(id)) continue;
    const since = fresh.has(id) ? now : Math.min(earlier.get(id) ?? now, now);
    if (now - since >= FRESH_BLOB_MS) due.push(id);
    else notes[id] = since;
  }
  let deleted = 0;
  try {
    for (const id of due) {
      await client.delete(id);
      deleted += 1;
    }
  } finally {
    // Blobs whose delete was not reached keep their note, so the next pass takes them.
    for (const id of due.slice(deleted)) notes[id] = earlier.get(id) ?? now;
    await storage.setKv(UNREFERENCED_BLOBS_KEY, notes);
  }
  return deleted;
}

// ---- re-keying ----------------------------------------------------------------------------

export interface RekeyStorage {
  listClips(query: { withBlob: true; afterId: string; limit: number }): Promise<Clip[]>;
  getClip(id: string): Promise<Clip | null>;
  listClipThumbnails(): Promise<ClipThumbnails[]>;
  upsertClip(clip: Clip): Promise<void>;
  saveClipThumbnails(record: ClipThumbnails): Promise<void>;
}

export interface RekeyOptions {
  storage: RekeyStorage;
  blobStore: BlobStoreClient;
  group: GroupKey;
  groups: readonly GroupKey[];
  shouldStop?: () => boolean;
  onProgress?: (progress: { completed: number; total: number }) => void;
}

export interface RekeyReport {
  scanned: number;
  migrated: number;
  unreadable: number;
  migratedClipIds: string[];
}

type RefKind = "clip" | "list" | "card";

interface Reference {
  kind: RefKind;
  clipId: string;
  ref: BlobRef;
}

/** Clips the re-keying scan reads at once. */
const REKEY_PAGE = 200;

const pairOf = (ref: BlobRef) => `${ref.keyId}\u0000${ref.iv}`;

async function chooseTarget(
  refs: readonly Reference[],
  options: RekeyOptions,
  keys: readonly GroupKey[],
): Promise<BlobRef | null> {
  const thumbnails = refs.some((r) => r.kind !== "clip");
  const rank = (r: Reference) =>
    r.ref.keyId === options.group.id ? (thumbnails && r.kind === "clip" ? 1 : 0) : 2;
  const ordered = refs
    .map((r, index) => ({ r, index, rank: rank(r) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index);
  const tried = new Set<string>();
  for (const { r, rank: level } of ordered) {
    if (tried.has(pairOf(r.ref))) continue;
    tried.add(pairOf(r.ref));
    const bytes = await openBlob(options.blobStore, keys, r.ref);
    if (!bytes) continue;
    if (level === 0) return r.ref;
    return storeBlobRef(options.blobStore, options.group, bytes, r.ref.mime, {
      deterministicIv: thumbnails,
      overwrite: true,
    });
  }
  return null;
}

/** Points every reference of a blob at one readable sealing under the active key. */
export async function rekeyBlobReferences(options: RekeyOptions): Promise<RekeyReport> {
  const { storage, group } = options;
  const keys = options.groups.some((k) => k.id === group.id)
    ? options.groups
    : [group, ...options.groups];
  const groups = new Map<string, Reference[]>();
  const add = (reference: Reference) => {
    const list = groups.get(reference.ref.id) ?? [];
    list.push(reference);
    groups.set(reference.ref.id, list);
  };
  // Only the references are kept, read a page of clips at a time: a large library's clips are
  // never held whole for this.
  for (let afterId = ""; ;) {
    const page = await storage.listClips({ withBlob: true, afterId, limit: REKEY_PAGE });
    for (const clip of page) if (clip.blob) add({ kind: "clip", clipId: clip.id, ref: clip.blob });
    if (page.length < REKEY_PAGE) break;
    afterId = page[page.length - 1]!.id;
  }
  const thumbnails = new Map((await storage.listClipThumbnails()).map((t) => [t.clipId, t]));
  for (const record of thumbnails.values()) {
    if (record.list) add({ kind: "list", clipId: record.clipId, ref: record.list });
    if (record.card) add({ kind: "card", clipId: record.clipId, ref: record.card });
  }
  const work = [...groups.values()].filter(
    (refs) =>
      refs.some((r) => r.ref.keyId !== group.id) ||
      new Set(refs.map((r) => pairOf(r.ref))).size > 1,
  );
  const report: RekeyReport = { scanned: 0, migrated: 0, unreadable: 0, migratedClipIds: [] };
  const migrated = new Set<string>();
  for (const [index, refs] of work.entries()) {
    if (options.shouldStop?.()) break;
    report.scanned += refs.length;
    const target = await chooseTarget(refs, options, keys);
    if (!target) {
      report.unreadable += refs.length;
    } else {
      for (const reference of refs) {
        if (pairOf(reference.ref) === pairOf(target)) continue;
        const ref = { ...reference.ref, keyId: target.keyId, iv: target.iv };
        if (reference.kind === "clip") {
          // Read again when written: a clip removed since the scan stays removed.
          const stored = await storage.getClip(reference.clipId);
          if (!stored) continue;
          await storage.upsertClip({ ...stored, blob: ref });
        } else {
          const record = { ...thumbnails.get(reference.clipId)!, [reference.kind]: ref };
          await storage.saveClipThumbnails(record);
          thumbnails.set(record.clipId, record);
        }
        report.migrated += 1;
        migrated.add(reference.clipId);
      }
    }
    options.onProgress?.({ completed: index + 1, total: work.length });
  }
  report.migratedClipIds = [...migrated];
  return report;
}

// ---- link-preview pictures ----------------------------------------------------------------

export interface Picture {
  mime: string;
  bytes: Uint8Array;
}

export type StoreImage = (picture: Picture) => Promise<BlobRef>;

const DATA_URL = /^data:(image\/[a-z0-9.+-]+);base64,([a-z0-9+/=]+)$/i;

export function parseImageDataUrl(text: string): Picture | null {
  const match = DATA_URL.exec(text.trim());
  if (!match) return null;
  try {
    return { mime: match[1]!.toLowerCase(), bytes: decodeBase64(match[2]!) };
  } catch {
    return null;
  }
}

async function storeOrNone(
  picture: Picture | null | undefined,
  storeImage: StoreImage | undefined,
): Promise<BlobRef | undefined> {
  if (!picture || !storeImage) return undefined;
  try {
    return await storeImage(picture);
  } catch {
    return undefined;
  }
}

export interface EnrichmentStorage {
  listClipAiEnrichments?(): Promise<ClipAiEnrichment[]>;
  saveClipAiEnrichment?(record: ClipAiEnrichment): Promise<void>;
}

/** Moves pictures kept as data URLs by earlier versions into blobs; answers how many records changed. */
export async function migrateLinkImages(
  storage: EnrichmentStorage,
  storeImage: StoreImage,
): Promise<number> {
  if (!storage.listClipAiEnrichments || !storage.saveClipAiEnrichment) return 0;
  let saved = 0;
  for (const record of await storage.listClipAiEnrichments()) {
    const link = record.link;
    if (!link || (link.imageDataUrl === undefined && link.faviconDataUrl === undefined)) continue;
    const [image, favicon] = await Promise.all([
      storeOrNone(
        typeof link.imageDataUrl === "string" ? parseImageDataUrl(link.imageDataUrl) : null,
        storeImage,
      ),
      storeOrNone(
        typeof link.faviconDataUrl === "string" ? parseImageDataUrl(link.faviconDataUrl) : null,
        storeImage,
      ),
    ]);
    const { imageDataUrl: _image, faviconDataUrl: _favicon, ...rest } = link;
    const next: LinkPreview = { ...rest };
    const imageRef = link.image ?? image;
    const faviconRef = link.favicon ?? favicon;
    if (imageRef) next.image = imageRef;
    else delete next.image;
    if (faviconRef) next.favicon = faviconRef;
    else delete next.favicon;
    await storage.saveClipAiEnrichment({ ...record, link: next });
    saved += 1;
  }
  return saved;
}

/** A fetched preview whose pictures are replaced by blob references (or left out). */
export async function storeLinkPreviewImages<P extends { image?: Picture; favicon?: Picture }>(
  preview: P,
  storeImage?: StoreImage,
): Promise<Omit<P, "image" | "favicon"> & { image?: BlobRef; favicon?: BlobRef }> {
  const [image, favicon] = await Promise.all([
    storeOrNone(preview.image, storeImage),
    storeOrNone(preview.favicon, storeImage),
  ]);
  const { image: _image, favicon: _favicon, ...rest } = preview;
  return { ...rest, ...(image ? { image } : {}), ...(favicon ? { favicon } : {}) };
}

export function linkImageBlobIds(preview: LinkPreview | null | undefined): string[] {
  if (!preview) return [];
  return [preview.image, preview.favicon].flatMap((ref) =>
    ref && typeof ref.id === "string" ? [ref.id] : [],
  );
}
