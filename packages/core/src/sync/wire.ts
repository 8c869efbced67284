// The MessagePack form of sync structures: bytes as bin, integers as integers, other numbers as
// 64-bit floats, a field present without a value as nil. Records are written with exactly their
// keys, in one fixed order, so every device produces the same bytes for the same record.
import { Decoder, Encoder } from "@msgpack/msgpack";
import type { BlobRef } from "../clip/types";
import type { Collection } from "../records/collection";
import type { ClipRecord, ClipThumbs, SyncRecord, ThumbEntry } from "./records";

const encoder = new Encoder({ ignoreUndefined: false, forceFloat32: false, sortKeys: false });
const decoder = new Decoder();

export function encodeWire(value: unknown): Uint8Array {
  return encoder.encode(value);
}

export function decodeWire(bytes: Uint8Array): unknown {
  return decoder.decode(bytes);
}

const CLIP_RECORD_KEYS = [
  "id",
  "type",
  "text",
  "htmlText",
  "preview",
  "title",
  "meta",
  "pinned",
  "sensitive",
  "ephemeral",
  "expiresAt",
  "collectionIds",
  "createdAt",
  "updatedAt",
  "deletedAt",
  "hash",
  "fieldsClock",
  "members",
  "blob",
] as const;

const BLOB_REF_KEYS = ["id", "keyId", "iv", "bytes", "mime"] as const;
const COLLECTION_KEYS = [
  "id",
  "name",
  "icon",
  "color",
  "order",
  "description",
  "localOnly",
  "updatedAt",
  "deletedAt",
  "clock",
] as const;

function pick(source: object, keys: readonly string[]): Record<string, unknown> {
  const record = source as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  for (const key of keys) if (Object.hasOwn(record, key)) out[key] = record[key];
  return out;
}

function wireBlobRef(ref: BlobRef): Record<string, unknown> {
  return pick(ref, BLOB_REF_KEYS);
}

function wireClip(clip: ClipRecord): Record<string, unknown> {
  const out = pick(clip, CLIP_RECORD_KEYS);
  if (clip.fieldsClock)
    out.fieldsClock = { counter: clip.fieldsClock.counter, deviceId: clip.fieldsClock.deviceId };
  if (clip.blob) out.blob = wireBlobRef(clip.blob);
  return out;
}

function wireThumb(entry: ThumbEntry): Record<string, unknown> {
  return { ref: wireBlobRef(entry.ref), bytes: entry.bytes };
}

function wireThumbs(thumbs: ClipThumbs): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (thumbs.list) out.list = wireThumb(thumbs.list);
  if (thumbs.card) out.card = wireThumb(thumbs.card);
  return out;
}

function wireCollection(collection: Collection): Record<string, unknown> {
  return pick(collection, COLLECTION_KEYS);
}

/** A record with exactly its keys, in the order every device writes them. */
export function wireRecord(record: SyncRecord): Record<string, unknown> {
  const head = { kind: record.kind, id: record.id, versions: { ...record.versions } };
  if (record.kind === "purge") return head;
  if (record.kind === "collection")
    return { ...head, collection: wireCollection(record.collection) };
  const out: Record<string, unknown> = { ...head, clip: wireClip(record.clip) };
  if (record.thumbs) out.thumbs = wireThumbs(record.thumbs);
  return out;
}

export function encodeRecord(record: SyncRecord): Uint8Array {
  return encodeWire(wireRecord(record));
}
