// What device sync moves: records with the versions that touched them, the vectors that say how
// far a device holds each origin, and the pure rules the session, replica and storage share.
import { hashMatchesAnyType } from "../clip/hash";
import { CLIP_KEYS, type BlobRef, type Clip } from "../clip/types";
import type { GroupKey } from "../crypto/keys";
import { openText, sealText } from "../crypto/sealed";
import type { ClipSyncRecord } from "../records/clip";
import type { Collection } from "../records/collection";
import { utf8Length } from "../shared/utf8";
import { mergeClip, mergeCollection } from "./merge";

/** A clip as it travels: its texts in plain instead of sealed. */
export type ClipRecord = ClipSyncRecord;

export type SyncKind = "clip" | "collection" | "purge";

/** Change `seq` of `origin` was that origin's latest change of the record. */
export interface SyncVersion {
  kind: string;
  id: string;
  origin: string;
  seq: number;
}

/** Origin → number: a record's versions, or how far a device holds each origin. */
export type SyncVector = Readonly<Record<string, number>>;

export interface ThumbEntry {
  ref: BlobRef;
  /** The sealed thumbnail blob exactly as the blob store keeps it. */
  bytes: Uint8Array;
}

export interface ClipThumbs {
  list?: ThumbEntry;
  card?: ThumbEntry;
}

export type SyncRecord =
  | { kind: "clip"; id: string; versions: SyncVector; clip: ClipRecord; thumbs?: ClipThumbs }
  | { kind: "collection"; id: string; versions: SyncVector; collection: Collection }
  | { kind: "purge"; id: string; versions: SyncVector };

/** Sequence numbers after `after` up to and including `upTo` of one origin. */
export interface SyncRange {
  origin: string;
  after: number;
  upTo: number;
}

export type ChangeSummary =
  | {
      kind: "clip";
      id: string;
      blobId?: string;
      createdAt: string;
      clipType: string;
      deleted?: true;
    }
  | { kind: "collection" | "purge"; id: string };

export function recordKey(kind: string, id: string): string {
  return `${kind}:${id}`;
}

export function held(vector: SyncVector, origin: string): number {
  return Object.hasOwn(vector, origin) ? (vector[origin] ?? 0) : 0;
}

/** A copy of `a` in which every origin of `b` holds the greater number. */
export function vectorMax(a: SyncVector, b: SyncVector): Record<string, number> {
  const out: Record<string, number> = { ...a };
  for (const [origin, seq] of Object.entries(b)) {
    if (seq > held(out, origin)) out[origin] = seq;
  }
  return out;
}

export function covers(a: SyncVector, b: SyncVector): boolean {
  return Object.entries(b).every(([origin, seq]) => held(a, origin) >= seq);
}

/** What `b` lacks of `a`, one range per origin, in `a`'s order. */
export function missingRanges(a: SyncVector, b: SyncVector): SyncRange[] {
  const out: SyncRange[] = [];
  for (const [origin, upTo] of Object.entries(a)) {
    const after = held(b, origin);
    if (upTo > after) out.push({ origin, after, upTo });
  }
  return out;
}

export function versionsByRecord(versions: readonly SyncVersion[]): Map<string, SyncVector> {
  const out = new Map<string, Record<string, number>>();
  for (const version of versions) {
    const key = recordKey(version.kind, version.id);
    let entry = out.get(key);
    if (!entry) out.set(key, (entry = {}));
    entry[version.origin] = version.seq;
  }
  return out;
}

/** A stored clip in its travelling form; fails when its texts were sealed under another key. */
export function toClipRecord(clip: Clip, key: GroupKey): ClipRecord {
  const out: Record<string, unknown> = {};
  for (const name of CLIP_KEYS) {
    if (name === "content") out.text = openText(key, clip.content);
    else if (name === "html") {
      if (clip.html) out.htmlText = openText(key, clip.html);
    } else if (clip[name] !== undefined) out[name] = clip[name];
  }
  return out as unknown as ClipRecord;
}

/** A travelling clip as the library keeps it, its texts sealed under the key. */
export function fromClipRecord(record: ClipRecord, key: GroupKey): Clip {
  const out: Record<string, unknown> = {};
  const source = record as unknown as Record<string, unknown>;
  for (const name of CLIP_KEYS) {
    if (name === "content") out.content = sealText(key, record.text ?? "");
    else if (name === "html") {
      if (typeof record.htmlText === "string") out.html = sealText(key, record.htmlText);
    } else if (source[name] !== undefined && source[name] !== null) out[name] = source[name];
  }
  return out as unknown as Clip;
}

function hasBlob(clip: ClipRecord): boolean {
  return clip.blob !== undefined && clip.blob !== null;
}

/** Keeps a body one copy still has when the winning copy travelled without it. */
function recoverText(merged: ClipRecord, a: ClipRecord, b: ClipRecord): ClipRecord {
  if ((merged.text ?? "") !== "" || hasBlob(merged)) return merged;
  const source = [a, b].find((clip) => hashMatchesAnyType(clip.text ?? "", merged.hash));
  if (!source) return merged;
  const out: ClipRecord = { ...merged, text: source.text };
  const hasHtml = merged.htmlText !== undefined && merged.htmlText !== null;
  if (!hasHtml && source.htmlText !== undefined && source.htmlText !== null) {
    out.htmlText = source.htmlText;
  }
  return out;
}

function thumbsFor(merged: ClipRecord, a: SyncRecord, b: SyncRecord): ClipThumbs | undefined {
  const blobId = merged.blob?.id;
  if (blobId === undefined) return undefined;
  for (const record of [a, b]) {
    if (record.kind === "clip" && record.thumbs && record.clip.blob?.id === blobId) {
      return record.thumbs;
    }
  }
  return undefined;
}

/** Two copies with the same record key, merged; copies of different kinds cannot be. */
export function mergeRecords(a: SyncRecord, b: SyncRecord): SyncRecord {
  const versions = vectorMax(a.versions, b.versions);
  if (a.kind === "clip" && b.kind === "clip") {
    const clip = recoverText(mergeClip(a.clip, b.clip), a.clip, b.clip);
    const thumbs = thumbsFor(clip, a, b);
    return thumbs
      ? { kind: "clip", id: a.id, versions, clip, thumbs }
      : { kind: "clip", id: a.id, versions, clip };
  }
  if (a.kind === "collection" && b.kind === "collection") {
    return {
      kind: "collection",
      id: a.id,
      versions,
      collection: mergeCollection(a.collection, b.collection),
    };
  }
  if (a.kind === "purge" && b.kind === "purge") return { kind: "purge", id: a.id, versions };
  throw new Error(`cannot merge ${a.kind} with ${b.kind}`);
}

function sameMembers(a: ClipRecord["members"], b: ClipRecord["members"]): boolean {
  const ids = Object.keys(a);
  if (ids.length !== Object.keys(b).length) return false;
  return ids.every((id) => {
    const x = a[id];
    const y = b[id];
    return (
      x !== undefined &&
      y !== undefined &&
      x.present === y.present &&
      x.clock.counter === y.clock.counter &&
      x.clock.deviceId === y.clock.deviceId
    );
  });
}

/** Whether a merge changed anything the storage must write. */
export function sameRecord(stored: SyncRecord, merged: SyncRecord): boolean {
  if (stored.kind === "clip" && merged.kind === "clip") {
    const a = stored.clip;
    const b = merged.clip;
    return (
      a.fieldsClock.counter === b.fieldsClock.counter &&
      a.fieldsClock.deviceId === b.fieldsClock.deviceId &&
      a.createdAt === b.createdAt &&
      a.updatedAt === b.updatedAt &&
      sameMembers(a.members, b.members) &&
      a.text === b.text
    );
  }
  if (stored.kind === "collection" && merged.kind === "collection") {
    const a = stored.collection;
    const b = merged.collection;
    return (
      a.clock.counter === b.clock.counter &&
      a.clock.deviceId === b.clock.deviceId &&
      a.updatedAt === b.updatedAt
    );
  }
  return stored.kind === "purge" && merged.kind === "purge";
}

export function changeSummary(record: SyncRecord): ChangeSummary {
  if (record.kind !== "clip") return { kind: record.kind, id: record.id };
  const { clip } = record;
  const out: ChangeSummary = {
    kind: "clip",
    id: record.id,
    createdAt: clip.createdAt,
    clipType: clip.type,
  };
  if (clip.blob) out.blobId = clip.blob.id;
  if (clip.deletedAt) out.deleted = true;
  return out;
}

/** The estimate with which a range is cut to its byte budget. */
export function recordSize(record: SyncRecord): number {
  if (record.kind === "purge") return 64;
  if (record.kind === "collection") return 512 + utf8Length(record.collection.description ?? "");
  const { clip, thumbs } = record;
  return (
    1024 +
    (thumbs?.list?.bytes.length ?? 0) +
    (thumbs?.card?.bytes.length ?? 0) +
    utf8Length(clip.text ?? "") +
    utf8Length(clip.htmlText ?? "") +
    utf8Length(clip.preview ?? "")
  );
}

export { utf8Length };
