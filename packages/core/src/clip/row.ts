// The mapping between a clip and its row in the `clips` table, both ways, with validation of what is read.

import { isLamportClock, type LamportClock } from "../shared/clock";
import { err, ok, type Result } from "../shared/result";
import type { GroupKey, TextSealer } from "../shared/sealed";
import {
  CLIP_KEYS,
  isClipType,
  type BlobRef,
  type Clip,
  type ClipMeta,
  type Members,
} from "./types";

/** One row of `clips`: JSON columns as text, booleans as 0 or 1, absent values as null. */
export type ClipRow = {
  readonly id: string;
  readonly type: string;
  readonly content: string;
  readonly preview: string;
  readonly title: string;
  readonly meta: string;
  readonly pinned: 0 | 1;
  readonly sensitive: 0 | 1;
  readonly ephemeral: 0 | 1;
  readonly expires_at: string | null;
  readonly collection_ids: string;
  readonly created_at: string;
  readonly updated_at: string;
  readonly deleted_at: string | null;
  readonly hash: string;
  readonly fields_clock: string;
  readonly members: string;
  readonly blob: string | null;
  readonly html: string | null;
};

/** The columns in the order the row lists them. */
export const CLIP_COLUMNS = [
  "id",
  "type",
  "content",
  "preview",
  "title",
  "meta",
  "pinned",
  "sensitive",
  "ephemeral",
  "expires_at",
  "collection_ids",
  "created_at",
  "updated_at",
  "deleted_at",
  "hash",
  "fields_clock",
  "members",
  "blob",
  "html",
] as const satisfies readonly (keyof ClipRow)[];

const bit = (value: boolean): 0 | 1 => (value ? 1 : 0);

/** The row of a clip; fails when its content or HTML cannot be opened with the key at hand. */
export function clipToRow(clip: Clip, sealer: TextSealer, group: GroupKey): Result<ClipRow> {
  const content = sealer.open(group, clip.content);
  if (!content.ok) return content;
  let html: string | null = null;
  if (clip.html) {
    const opened = sealer.open(group, clip.html);
    if (!opened.ok) return opened;
    html = opened.value;
  }
  return ok({
    id: clip.id,
    type: clip.type,
    content: content.value,
    preview: clip.preview,
    title: clip.title,
    meta: JSON.stringify(clip.meta),
    pinned: bit(clip.pinned),
    sensitive: bit(clip.sensitive),
    ephemeral: bit(clip.ephemeral),
    expires_at: clip.expiresAt ?? null,
    collection_ids: JSON.stringify(clip.collectionIds),
    created_at: clip.createdAt,
    updated_at: clip.updatedAt,
    deleted_at: clip.deletedAt ?? null,
    hash: clip.hash,
    fields_clock: JSON.stringify(clip.fieldsClock),
    members: JSON.stringify(clip.members),
    blob: clip.blob ? JSON.stringify(clip.blob) : null,
    html,
  });
}

class RowError extends Error {}

type Row = Readonly<Record<string, unknown>>;

function text(row: Row, column: string): string {
  const value = row[column];
  if (typeof value !== "string") throw new RowError(`${column} must be text`);
  return value;
}

function optionalText(row: Row, column: string): string | undefined {
  const value = row[column];
  if (value === null || value === undefined) return undefined;
  if (typeof value !== "string") throw new RowError(`${column} must be text or NULL`);
  return value;
}

function flag(row: Row, column: string): boolean {
  const value = row[column];
  if (value === 0 || value === 1 || typeof value === "boolean")
    return value === 1 || value === true;
  throw new RowError(`${column} must be 0 or 1`);
}

function parseColumn(raw: string, column: string): unknown {
  try {
    return JSON.parse(raw) as unknown;
  } catch {
    throw new RowError(`${column} is not valid JSON`);
  }
}

function json(row: Row, column: string): unknown {
  return parseColumn(text(row, column), column);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const META_KINDS: Record<keyof ClipMeta, "string" | "boolean" | "number" | "object"> = {
  sourceApp: "string",
  sourceDevice: "string",
  domain: "string",
  language: "string",
  languageOverridden: "boolean",
  typeOverridden: "boolean",
  aiTypeSuggested: "boolean",
  colorHex: "string",
  mime: "string",
  bytes: "number",
  dimensions: "string",
  sensitiveReason: "string",
  sensitivity: "string",
  intentAction: "string",
  localOnly: "boolean",
  perceptualHash: "string",
  copyCount: "number",
  lastCopiedAt: "string",
  pasteCount: "number",
  lastPastedAt: "string",
  generatedFrom: "object",
  snippet: "object",
  originalTitle: "string",
  url: "string",
};

function readMeta(value: unknown): ClipMeta {
  if (!isObject(value)) throw new RowError("meta must be a JSON object");
  for (const [key, kind] of Object.entries(META_KINDS)) {
    const v = value[key];
    if (v === undefined) continue;
    const actual = isObject(v) ? "object" : typeof v;
    if (actual !== kind)
      throw new RowError(`meta.${key} must be ${kind === "object" ? "an object" : `a ${kind}`}`);
  }
  return value as ClipMeta;
}

function readClock(value: unknown, where: string): LamportClock {
  if (!isLamportClock(value)) throw new RowError(`${where} must be a clock {counter, deviceId}`);
  return { counter: value.counter, deviceId: value.deviceId };
}

function readMembers(value: unknown): Members {
  if (!isObject(value)) throw new RowError("members must be a JSON object");
  const out: Record<string, { present: boolean; clock: LamportClock }> = {};
  for (const [id, entry] of Object.entries(value)) {
    if (!isObject(entry) || typeof entry.present !== "boolean") {
      throw new RowError(`members.${id} must be {present, clock}`);
    }
    out[id] = { present: entry.present, clock: readClock(entry.clock, `members.${id}.clock`) };
  }
  return out;
}

function readBlob(value: unknown): BlobRef {
  if (
    !isObject(value) ||
    typeof value.id !== "string" ||
    typeof value.keyId !== "string" ||
    typeof value.iv !== "string" ||
    typeof value.bytes !== "number" ||
    typeof value.mime !== "string"
  ) {
    throw new RowError("blob must be {id, keyId, iv, bytes, mime}");
  }
  return { id: value.id, keyId: value.keyId, iv: value.iv, bytes: value.bytes, mime: value.mime };
}

function readIds(value: unknown): string[] {
  if (!Array.isArray(value) || !value.every((v) => typeof v === "string")) {
    throw new RowError("collection_ids must be a JSON list of texts");
  }
  return value as string[];
}

/**
 * The clip of a row, its content and HTML sealed under the group key; fails with a text naming the
 * row and the column when the row is not a valid clip.
 */
export function clipFromRow(row: Row, sealer: TextSealer, group: GroupKey): Result<Clip> {
  const id = typeof row.id === "string" ? row.id : "";
  try {
    if (id === "") throw new RowError("id must be a non-empty text");
    const type = row.type;
    if (!isClipType(type)) throw new RowError(`type ${JSON.stringify(type)} is not a clip type`);
    const content = row.content === null ? "" : text(row, "content");
    const html = optionalText(row, "html");
    const blobJson = optionalText(row, "blob");
    const source: Record<string, unknown> = {
      id,
      type,
      content: sealer.seal(group, content),
      html: html === undefined ? undefined : sealer.seal(group, html),
      preview: text(row, "preview"),
      title: text(row, "title"),
      meta: readMeta(json(row, "meta")),
      pinned: flag(row, "pinned"),
      sensitive: flag(row, "sensitive"),
      ephemeral: flag(row, "ephemeral"),
      expiresAt: optionalText(row, "expires_at"),
      collectionIds: readIds(json(row, "collection_ids")),
      createdAt: text(row, "created_at"),
      updatedAt: text(row, "updated_at"),
      deletedAt: optionalText(row, "deleted_at"),
      hash: text(row, "hash"),
      fieldsClock: readClock(json(row, "fields_clock"), "fields_clock"),
      members:
        row.members === null || row.members === undefined ? {} : readMembers(json(row, "members")),
      blob: blobJson === undefined ? undefined : readBlob(parseColumn(blobJson, "blob")),
    };
    const clip: Record<string, unknown> = {};
    for (const key of CLIP_KEYS) if (source[key] !== undefined) clip[key] = source[key];
    return ok(clip as unknown as Clip);
  } catch (e) {
    if (e instanceof RowError)
      return err(`Clip row ${JSON.stringify(id)} is invalid: ${e.message}.`);
    throw e;
  }
}
