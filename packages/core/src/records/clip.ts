// A clip and its row in `clips`: the column checks a row must pass, the projections (summary,
// full clip, sync form), the upsert parameters, and the content rule: plain text on disk, sealed
// in the pages' memory. A text column holding a sealed value is what an older version wrote; it
// is read unchanged and goes back as plain text on the next write.
import { CLIP_KEYS, type Clip } from "../clip/types";
import type { GroupKey } from "../crypto/keys";
import type { SealedValue } from "../crypto/sealed";
import type { TextSealer } from "../shared/sealed";
import { isObject, optional, parsed, type Row, type RowParams } from "./row";

export const NO_GROUP_KEY = "Database group key is unavailable.";

/** A clip without its content and HTML. */
export type ClipSummary = Omit<Clip, "content" | "html">;

/** A clip in the form sync sends: its texts in plain. */
export type ClipSyncRecord = ClipSummary & { text: string; htmlText?: string };

/** A stored clip row that fails its checks, kept aside for repair. */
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

/** The columns of a clip row in the order every upsert binds them. */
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
] as const;

/** Every column but `content` and `html`. */
export const SUMMARY_COLUMNS =
  "id,type,preview,title,meta,pinned,sensitive,ephemeral,expires_at," +
  "collection_ids,created_at,updated_at,deleted_at,hash,fields_clock,members,blob";

// ---- checks -------------------------------------------------------------------------------

function isClock(value: unknown): boolean {
  return isObject(value) && typeof value.counter === "number" && typeof value.deviceId === "string";
}

function jsonIs(raw: unknown, accept: (value: unknown) => boolean): boolean {
  const p = parsed(raw);
  return p.ok && accept(p.value);
}

const COLUMN_CHECKS: [string, (value: unknown) => boolean][] = [
  ["meta", (raw) => jsonIs(raw, isObject)],
  [
    "collection_ids",
    (raw) => jsonIs(raw, (v) => Array.isArray(v) && v.every((id) => typeof id === "string")),
  ],
  ["fields_clock", (raw) => jsonIs(raw, isClock)],
  [
    "members",
    (raw) =>
      jsonIs(
        raw,
        (v) =>
          isObject(v) &&
          Object.values(v).every(
            (m) => isObject(m) && typeof m.present === "boolean" && isClock(m.clock),
          ),
      ),
  ],
  [
    "blob",
    (raw) =>
      raw === null ||
      raw === undefined ||
      jsonIs(
        raw,
        (b) =>
          isObject(b) &&
          typeof b.id === "string" &&
          typeof b.keyId === "string" &&
          typeof b.iv === "string" &&
          typeof b.bytes === "number",
      ),
  ],
];

/** The names of the clip row's columns that fail their check. */
export function invalidClipColumns(row: Row): string[] {
  return COLUMN_CHECKS.filter(([column, check]) => !check(row[column])).map(([column]) => column);
}

// ---- content ------------------------------------------------------------------------------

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
export function sealedFromStored(
  text: string,
  sealer: TextSealer,
  key: GroupKey | undefined,
): SealedValue {
  const old = storedSealedValue(text);
  if (old) return old;
  if (!key) throw new Error(NO_GROUP_KEY);
  return sealer.seal(key, text);
}

/** A stored text in plain: an old sealed value is opened with the group key. */
export function plainFromStored(
  text: string,
  sealer: TextSealer,
  key: GroupKey | undefined,
): string {
  const old = storedSealedValue(text);
  if (!old) return text;
  if (!key) throw new Error(NO_GROUP_KEY);
  const opened = sealer.open(key, old);
  if (!opened.ok) throw new Error(opened.error);
  return opened.value;
}

// ---- reading ------------------------------------------------------------------------------

function rowId(row: Row): string {
  return typeof row.id === "string" ? row.id : String(row.id);
}

function json(raw: unknown): unknown {
  return JSON.parse(String(raw)) as unknown;
}

function assembleClip(source: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const key of CLIP_KEYS) if (source[key] !== undefined) out[key] = source[key];
  for (const key of Object.keys(source)) {
    if (!(key in out) && source[key] !== undefined) out[key] = source[key];
  }
  return out;
}

function summaryFields(row: Row): Record<string, unknown> {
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

/** The summary of a row; throws `InvalidClipRowError` when a column fails its check. */
export function summaryFromRow(row: Row): ClipSummary {
  return assembleClip(summaryFields(row)) as unknown as ClipSummary;
}

/** The clip of a row, its texts sealed under the group key. */
export function clipFromRow(row: Row, sealer: TextSealer, key: GroupKey | undefined): Clip {
  const fields = summaryFields(row);
  fields.content = sealedFromStored(String(row.content ?? ""), sealer, key);
  if (row.html !== null && row.html !== undefined) {
    fields.html = sealedFromStored(String(row.html), sealer, key);
  }
  return assembleClip(fields) as unknown as Clip;
}

/** The sync form of a row: its texts in plain. */
export function syncRecordFromRow(
  row: Row,
  sealer: TextSealer,
  key: GroupKey | undefined,
): ClipSyncRecord {
  const fields = summaryFields(row);
  fields.text = plainFromStored(String(row.content ?? ""), sealer, key);
  if (row.html !== null && row.html !== undefined) {
    fields.htmlText = plainFromStored(String(row.html), sealer, key);
  }
  return assembleClip(fields) as unknown as ClipSyncRecord;
}

// ---- writing ------------------------------------------------------------------------------

/** A clip's upsert parameters, given the texts to store as content and html. */
export function clipParams(clip: ClipSummary, content: string, html: string | null): RowParams {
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
export function clipRow(
  clip: ClipSummary,
  content: string,
  html: string | null,
): Record<string, unknown> {
  const values = clipParams(clip, content, html);
  const row: Record<string, unknown> = {};
  CLIP_COLUMNS.forEach((column, i) => (row[column] = values[i]));
  return row;
}

// ---- rules --------------------------------------------------------------------------------

/** Live: not in the trash and not expired, times compared as ISO texts as the SQL does. */
export function isLive(
  clip: { deletedAt?: string; expiresAt?: string },
  now: string | Date,
): boolean {
  const at = typeof now === "string" ? now : now.toISOString();
  return clip.deletedAt === undefined && (clip.expiresAt === undefined || clip.expiresAt > at);
}

/** Lists order by this: meta's `lastCopiedAt` (the last copy of the same content), else creation. */
export function recencyKey(clip: Pick<ClipSummary, "meta" | "createdAt">): string {
  const copied = (clip.meta as { lastCopiedAt?: unknown }).lastCopiedAt;
  return typeof copied === "string" ? copied : clip.createdAt;
}
