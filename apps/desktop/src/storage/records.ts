// The records the storage layer reads and writes, and the projection of database rows into them:
// clip rows are checked column by column, and content is plain text on disk but sealed in memory.
import { CLIP_KEYS, type BlobRef, type Clip, type ClipType } from "@tarno/core/clip/types";
import type { GroupKey } from "@tarno/core/crypto/keys";
import { openText, sealText, type SealedValue } from "@tarno/core/crypto/sealed";
import type { LamportClock } from "@tarno/core/shared/clock";
import type { SqlRow } from "./sqlBridge";
import { CLIP_COLUMNS } from "@tarno/core/clip/row";

export type { BlobRef, Clip, ClipType, GroupKey, LamportClock, SealedValue };

export const NO_GROUP_KEY = "Database group key is unavailable.";

/** A clip without its content and HTML. */
export type ClipSummary = Omit<Clip, "content" | "html">;

/** A clip in the form sync sends: its texts in plain. */
export type ClipSyncRecord = ClipSummary & { text: string; htmlText?: string };

export interface InvalidClipRecord {
  id: string;
  columns: string[];
  detectedAt: string;
}

export class InvalidClipRowError extends Error {
  readonly id: string;
  readonly columns: string[];

  constructor(id: string, columns: string[]) {
    super(`Invalid clip row ${id}: ${columns.join(", ")}`);
    this.name = "InvalidClipRowError";
    this.id = id;
    this.columns = columns;
  }
}

export interface Collection {
  id: string;
  name: string;
  icon: string;
  color: string;
  order: number;
  description?: string;
  localOnly?: boolean;
  updatedAt: string;
  deletedAt?: string;
  clock: LamportClock;
}

export type TrustState = "trusted" | "revoked" | "recovery-required";

export interface Device {
  id: string;
  name: string;
  platform: string;
  lastSeenAt: string;
  lastConvergedAt?: string;
  publicKey: string;
  paired: boolean;
  online: boolean;
  isCurrent: boolean;
  trustState: TrustState;
  revokedAt?: string;
}

/** A link preview as enrichment stores it; pictures are blob references. */
export interface LinkPreview {
  url?: string;
  title?: string;
  description?: string;
  siteName?: string;
  image?: BlobRef;
  favicon?: BlobRef;
  /** Pictures as data URLs, left by earlier versions until they move into blobs. */
  imageDataUrl?: string;
  faviconDataUrl?: string;
  [field: string]: unknown;
}

export interface ClipAiEnrichment {
  clipId: string;
  ocrText?: string;
  ocrConfidence?: number;
  ocrScript?: string;
  translatedText?: string;
  sourceLanguage?: string;
  targetLanguage?: string;
  labels: unknown[];
  classificationConfidence?: number;
  suggestedType?: string;
  suggestedTypeConfidence?: number;
  intent?: string;
  link?: LinkPreview;
  model: string;
  updatedAt: string;
}

export interface ClipThumbnails {
  clipId: string;
  list?: BlobRef;
  card?: BlobRef;
}

export interface ClipRevision {
  id: string;
  clipId: string;
  title: string;
  content: SealedValue;
  bytes: number;
  reason: string;
  operation?: string | null;
  model?: string;
  createdAt: string;
}

/** A queued change for device sync. */
export type OutboxBody =
  | { kind: "clip"; clip: { id: string } & Record<string, unknown> }
  | { kind: "collection"; collection: { id: string } & Record<string, unknown> };

export interface OutboxEntry {
  seq: number;
  body: OutboxBody;
}

/** An AI feedback entry; the AI jobs own every field but these two. */
export interface AiFeedbackEntry {
  clipId: string;
  kind: string;
  [field: string]: unknown;
}

export const SUMMARY_COLUMNS =
  "id,type,preview,title,meta,pinned,sensitive,ephemeral,expires_at," +
  "collection_ids,created_at,updated_at,deleted_at,hash,fields_clock,members,blob";

// ---- checking clip rows -------------------------------------------------------------------

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function parsed(value: unknown): { ok: true; value: unknown } | { ok: false } {
  if (typeof value !== "string") return { ok: false };
  try {
    return { ok: true, value: JSON.parse(value) as unknown };
  } catch {
    return { ok: false };
  }
}

function isClock(value: unknown): boolean {
  return isObject(value) && typeof value.counter === "number" && typeof value.deviceId === "string";
}

const COLUMN_CHECKS: [string, (value: unknown) => boolean][] = [
  [
    "meta",
    (raw) => {
      const p = parsed(raw);
      return p.ok && isObject(p.value);
    },
  ],
  [
    "collection_ids",
    (raw) => {
      const p = parsed(raw);
      return p.ok && Array.isArray(p.value) && p.value.every((v) => typeof v === "string");
    },
  ],
  [
    "fields_clock",
    (raw) => {
      const p = parsed(raw);
      return p.ok && isClock(p.value);
    },
  ],
  [
    "members",
    (raw) => {
      const p = parsed(raw);
      return (
        p.ok &&
        isObject(p.value) &&
        Object.values(p.value).every(
          (m) => isObject(m) && typeof m.present === "boolean" && isClock(m.clock),
        )
      );
    },
  ],
  [
    "blob",
    (raw) => {
      if (raw === null || raw === undefined) return true;
      const p = parsed(raw);
      if (!p.ok || !isObject(p.value)) return false;
      const b = p.value;
      return (
        typeof b.id === "string" &&
        typeof b.keyId === "string" &&
        typeof b.iv === "string" &&
        typeof b.bytes === "number"
      );
    },
  ],
];

/** The names of the clip row's columns that fail their check. */
export function invalidClipColumns(row: SqlRow): string[] {
  return COLUMN_CHECKS.filter(([column, check]) => !check(row[column])).map(([column]) => column);
}

function rowId(row: SqlRow): string {
  return typeof row.id === "string" ? row.id : String(row.id);
}

function json(raw: unknown): unknown {
  return JSON.parse(String(raw)) as unknown;
}

function optional(value: unknown): string | undefined {
  return value === null || value === undefined ? undefined : String(value);
}

function assembleClip(source: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of CLIP_KEYS) if (source[key] !== undefined) out[key] = source[key];
  for (const key of Object.keys(source)) {
    if (!(key in out) && source[key] !== undefined) out[key] = source[key];
  }
  return out;
}

function summaryFields(row: SqlRow): Record<string, unknown> {
  const columns = invalidClipColumns(row);
  if (columns.length > 0) throw new InvalidClipRowError(rowId(row), columns);
  return {
    id: rowId(row),
    type: row.type,
    preview: String(row.preview ?? ""),
    title: String(row.title ?? ""),
    meta: json(row.meta),
    pinned: row.pinned === 1,
    sensitive: row.sensitive === 1,
    ephemeral: (row.ephemeral ?? 0) === 1,
    expiresAt: optional(row.expires_at),
    collectionIds: json(row.collection_ids),
    createdAt: String(row.created_at),
    updatedAt: String(row.updated_at),
    deletedAt: optional(row.deleted_at),
    hash: String(row.hash),
    fieldsClock: json(row.fields_clock),
    members: json(row.members),
    blob: row.blob === null || row.blob === undefined ? undefined : json(row.blob),
  };
}

// ---- content mapping ----------------------------------------------------------------------

/** A sealed value written into a text column by an older version, or null for plain text. */
export function storedSealedValue(text: string): SealedValue | null {
  if (!text.startsWith("{")) return null;
  const p = parsed(text);
  if (!p.ok || !isObject(p.value)) return null;
  const { iv, ciphertext, keyId } = p.value;
  if (typeof iv !== "string" || typeof ciphertext !== "string" || typeof keyId !== "string") {
    return null;
  }
  return { iv, ciphertext, keyId };
}

/** A stored text as the pages hold it: sealed (lazily) under the group key. */
export function sealedFromStored(text: string, key: GroupKey | undefined): SealedValue {
  const old = storedSealedValue(text);
  if (old) return old;
  if (!key) throw new Error(NO_GROUP_KEY);
  return sealText(key, text);
}

/** A stored text in plain: an old sealed value is opened with the group key. */
export function plainFromStored(text: string, key: GroupKey | undefined): string {
  const old = storedSealedValue(text);
  if (!old) return text;
  if (!key) throw new Error(NO_GROUP_KEY);
  return openText(key, old);
}

// ---- projections --------------------------------------------------------------------------

export type Projection<T> = (row: SqlRow) => T;

export function summaryFromRow(row: SqlRow): ClipSummary {
  return assembleClip(summaryFields(row)) as unknown as ClipSummary;
}

export function clipFromRow(row: SqlRow, key: GroupKey | undefined): Clip {
  const fields = summaryFields(row);
  fields.content = sealedFromStored(String(row.content ?? ""), key);
  if (row.html !== null && row.html !== undefined) {
    fields.html = sealedFromStored(String(row.html), key);
  }
  return assembleClip(fields) as unknown as Clip;
}

export function syncRecordFromRow(row: SqlRow, key: GroupKey | undefined): ClipSyncRecord {
  const fields = summaryFields(row);
  fields.text = plainFromStored(String(row.content ?? ""), key);
  if (row.html !== null && row.html !== undefined) {
    fields.htmlText = plainFromStored(String(row.html), key);
  }
  return assembleClip(fields) as unknown as ClipSyncRecord;
}

function maybeJson(raw: unknown): unknown {
  if (raw === null || raw === undefined) return undefined;
  try {
    return JSON.parse(String(raw)) as unknown;
  } catch {
    return undefined;
  }
}

function maybeNumber(raw: unknown): number | undefined {
  return typeof raw === "number" ? raw : undefined;
}

function withoutUndefined<T>(source: Record<string, unknown>): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(source)) if (value !== undefined) out[key] = value;
  return out as T;
}

export function enrichmentFromRow(row: SqlRow): ClipAiEnrichment {
  const labels = row.labels === null || row.labels === undefined ? [] : maybeJson(row.labels);
  return withoutUndefined<ClipAiEnrichment>({
    clipId: String(row.clip_id),
    ocrText: optional(row.ocr_text),
    ocrConfidence: maybeNumber(row.ocr_confidence),
    ocrScript: optional(row.ocr_script),
    translatedText: optional(row.translated_text),
    sourceLanguage: optional(row.source_language),
    targetLanguage: optional(row.target_language),
    labels: Array.isArray(labels) ? labels : [],
    classificationConfidence: maybeNumber(row.classification_confidence),
    suggestedType: optional(row.suggested_type),
    suggestedTypeConfidence: maybeNumber(row.suggested_type_confidence),
    intent: optional(row.intent),
    link: maybeJson(row.link_preview),
    model: String(row.model ?? ""),
    updatedAt: String(row.updated_at ?? ""),
  });
}

export function thumbnailsFromRow(row: SqlRow): ClipThumbnails {
  return withoutUndefined<ClipThumbnails>({
    clipId: String(row.clip_id),
    list: maybeJson(row.thumb_list),
    card: maybeJson(row.thumb_card),
  });
}

export function revisionFromRow(row: SqlRow, key: GroupKey | undefined): ClipRevision {
  return withoutUndefined<ClipRevision>({
    id: String(row.id),
    clipId: String(row.clip_id),
    title: String(row.title ?? ""),
    content: sealedFromStored(String(row.content ?? ""), key),
    bytes: typeof row.bytes === "number" ? row.bytes : 0,
    reason: String(row.reason ?? ""),
    operation: row.operation ?? null,
    model: optional(row.model),
    createdAt: String(row.created_at ?? ""),
  });
}

export function collectionFromRow(row: SqlRow): Collection {
  const description = optional(row.description);
  return withoutUndefined<Collection>({
    id: String(row.id),
    name: String(row.name ?? ""),
    icon: String(row.icon ?? ""),
    color: String(row.color ?? ""),
    order: Number(row.order ?? 0),
    description: description === "" ? undefined : description,
    localOnly: row.local_only === 1 ? true : undefined,
    updatedAt: String(row.updated_at ?? ""),
    deletedAt: optional(row.deleted_at),
    clock: maybeJson(row.clock),
  });
}

export function deviceFromRow(row: SqlRow): Device {
  return withoutUndefined<Device>({
    id: String(row.id),
    name: String(row.name ?? ""),
    platform: String(row.platform ?? ""),
    lastSeenAt: String(row.last_seen_at ?? ""),
    lastConvergedAt: optional(row.last_converged_at),
    publicKey: String(row.public_key ?? ""),
    paired: row.paired === 1,
    online: row.online === 1,
    isCurrent: row.is_current === 1,
    trustState: (optional(row.trust_state) ?? "trusted") as TrustState,
    revokedAt: optional(row.revoked_at),
  });
}

// ---- writing ------------------------------------------------------------------------------

/** The 19 columns of a clip row in the order every upsert binds them. */
export const CLIP_WRITE_COLUMNS = CLIP_COLUMNS;

/** A clip's upsert parameters, given the texts to store as content and html. */
export function clipParams(
  clip: ClipSummary,
  content: string,
  html: string | null,
): (string | number | null)[] {
  return [
    clip.id,
    clip.type,
    content,
    clip.preview,
    clip.title,
    JSON.stringify(clip.meta),
    clip.pinned ? 1 : 0,
    clip.sensitive ? 1 : 0,
    clip.ephemeral ? 1 : 0,
    clip.expiresAt ?? null,
    JSON.stringify(clip.collectionIds),
    clip.createdAt,
    clip.updatedAt,
    clip.deletedAt ?? null,
    clip.hash,
    JSON.stringify(clip.fieldsClock),
    JSON.stringify(clip.members),
    clip.blob ? JSON.stringify(clip.blob) : null,
    html,
  ];
}

/** A row object of a clip, as the database would answer it. */
export function clipRow(clip: ClipSummary, content: string, html: string | null): SqlRow {
  const values = clipParams(clip, content, html);
  const row: SqlRow = {};
  CLIP_WRITE_COLUMNS.forEach((column, i) => (row[column] = values[i]));
  return row;
}

export function collectionParams(collection: Collection): (string | number | null)[] {
  return [
    collection.id,
    collection.name,
    collection.icon,
    collection.color,
    collection.order,
    collection.updatedAt,
    collection.deletedAt ?? null,
    JSON.stringify(collection.clock),
    collection.localOnly ? 1 : 0,
    collection.description ?? "",
  ];
}

export function deviceParams(device: Device): (string | number | null)[] {
  return [
    device.id,
    device.name,
    device.platform,
    device.lastSeenAt,
    device.publicKey,
    device.paired ? 1 : 0,
    device.online ? 1 : 0,
    device.isCurrent ? 1 : 0,
    device.lastConvergedAt ?? null,
    device.trustState ?? "trusted",
    device.revokedAt ?? null,
  ];
}

export function enrichmentParams(record: ClipAiEnrichment): (string | number | null)[] {
  const text = (value: unknown) => (typeof value === "string" ? value : null);
  const num = (value: unknown) => (typeof value === "number" ? value : null);
  return [
    record.clipId,
    text(record.ocrText),
    text(record.translatedText),
    text(record.sourceLanguage),
    text(record.targetLanguage),
    JSON.stringify(record.labels ?? []),
    text(record.intent),
    record.link === undefined ? null : JSON.stringify(record.link),
    record.model,
    record.updatedAt,
    num(record.ocrConfidence),
    text(record.ocrScript),
    num(record.classificationConfidence),
    text(record.suggestedType),
    num(record.suggestedTypeConfidence),
  ];
}

/** Live: not in the trash and not expired, times compared as ISO texts. */
export function isLive(clip: { deletedAt?: string; expiresAt?: string }, now: string): boolean {
  return clip.deletedAt === undefined && (clip.expiresAt === undefined || clip.expiresAt > now);
}

/** The last-copied sort key: meta's `lastCopiedAt`, else the creation time. */
export function lastCopiedKey(clip: ClipSummary): string {
  const copied = (clip.meta as { lastCopiedAt?: unknown }).lastCopiedAt;
  return typeof copied === "string" ? copied : clip.createdAt;
}
