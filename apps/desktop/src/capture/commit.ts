// Turning one capture input into a stored clip: the decision, the clip record, de-duplication by
// the user's setting, blobs for large contents and pictures, and the one batch that writes the
// clip, its outbox row and its full-text row.
import {
  CAPTURE_SIZE_LIMIT,
  captureRuleEffect,
  captureVerdict,
  type CaptureDecision,
  type CaptureInput,
} from "@tarno/core/capture";
import {
  applyFieldChange,
  bumpedCopyMeta,
  CONCEALED_TITLE,
  contentHash,
  sha256Hex,
  isoTime,
  newClipId,
  capturePreview,
  titleFor,
  type BlobRef,
  type Clip,
  type ClipMeta,
} from "@tarno/core/clip";
import { type GroupKey, sealText } from "@tarno/core/crypto";
import type { OutboxBody } from "@tarno/core/records";
import { type LamportClock, type SettingsRecord, utf8Length } from "@tarno/core/shared";
import type { BlobStoreClient } from "../blobs/blobStore";
import { INLINE_LIMIT_BYTES, isBlobExistsError, storeBlobRef } from "../blobs/blobRefs";
import type { PageStorage } from "../storage/types";

export type CaptureOutcome = "saved" | "ignored" | "duplicate";

export type CaptureSettingsRecord = Pick<
  SettingsRecord,
  "ignoreRules" | "captureImages" | "captureFiles" | "duplicateBehavior" | "duplicateWindowSeconds"
>;

/** What building and committing a capture needs besides the input. */
export interface CaptureContext {
  group: GroupKey;
  tick: () => LamportClock;
  settings: CaptureSettingsRecord;
  now: () => Date;
  blobStore?: BlobStoreClient;
}

export type BuiltCapture =
  | { status: "ignored"; decision: CaptureDecision & { ignored: true }; size: number }
  | { status: "captured"; clip: Clip; plaintext: string };

/** How big the content is for the size test: the larger of the stated bytes and the text. */
function decisionSize(input: CaptureInput): number {
  return Math.max(input.bytes ?? 0, utf8Length(input.content));
}

function definedOnly<T extends object>(source: T): T {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(source)) if (value !== undefined) out[key] = value;
  return out as T;
}

export function buildCapturedClip(input: CaptureInput, context: CaptureContext): BuiltCapture {
  const verdict = captureVerdict(input, context.settings);
  if (verdict.decision.ignored) {
    return { status: "ignored", decision: verdict.decision, size: decisionSize(input) };
  }
  const classification = verdict.classification!;
  const now = context.now();
  const type = classification.type;
  const effect = captureRuleEffect(verdict.appRule, now);
  const sensitive =
    classification.sensitive === true ||
    classification.sensitivity !== undefined ||
    type === "password" ||
    effect.sensitive;
  const hash =
    input.pixelHash !== undefined
      ? contentHash(type, input.pixelHash)
      : input.blobContent !== undefined
        ? contentHash(type, sha256Hex(input.blobContent))
        : contentHash(type, input.content);
  const meta: ClipMeta = definedOnly({
    sourceApp: input.sourceAppName ?? input.sourceApp,
    sourceDevice: input.sourceDevice,
    domain: classification.domain,
    language: classification.language,
    colorHex: classification.colorHex,
    mime: input.mime,
    sensitiveReason: classification.sensitiveReason,
    sensitivity: classification.sensitivity,
    intentAction: classification.intentAction,
    bytes: input.bytes,
    dimensions: input.dimensions,
    localOnly: effect.localOnly ? true : undefined,
    perceptualHash: input.perceptualHash,
  });
  const keepHtml =
    input.html !== undefined &&
    input.html !== input.content &&
    !sensitive &&
    type !== "image" &&
    type !== "file" &&
    utf8Length(input.html, INLINE_LIMIT_BYTES) <= INLINE_LIMIT_BYTES;
  const size = input.blobContent?.length ?? utf8Length(input.content);
  const toBlob =
    context.blobStore !== undefined &&
    (type === "image" || type === "file" || size > INLINE_LIMIT_BYTES);
  const at = isoTime(now);
  const clip: Clip = definedOnly({
    id: newClipId(),
    type,
    content: sealText(context.group, toBlob ? "" : input.content),
    html: keepHtml ? sealText(context.group, input.html!) : undefined,
    preview: sensitive ? "" : capturePreview(type, input.content, input.dimensions),
    title: sensitive
      ? CONCEALED_TITLE
      : titleFor(type, input.content, classification, input.dimensions),
    meta,
    pinned: false,
    sensitive,
    ephemeral: effect.ephemeral,
    expiresAt: effect.expiresAt,
    collectionIds: [],
    createdAt: at,
    updatedAt: at,
    hash,
    fieldsClock: context.tick(),
    members: {},
  });
  return { status: "captured", clip, plaintext: input.content };
}

/** The sentence reported to the core for a refused capture. */
export function ignoredReasonText(built: Extract<BuiltCapture, { status: "ignored" }>): string {
  const { decision } = built;
  if (decision.reason === "too-large") {
    const mb = Math.ceil(built.size / 1_048_576);
    return `content is too large to save or sync (${mb} MB; ${CAPTURE_SIZE_LIMIT / 1_048_576} MB limit)`;
  }
  return decision.reason ?? "capture rule";
}

export function isSyncable(clip: Pick<Clip, "ephemeral" | "meta">): boolean {
  return !clip.ephemeral && clip.meta.localOnly !== true;
}

export function outboxBodiesFor(clip: Clip): OutboxBody[] {
  return isSyncable(clip) ? [{ kind: "clip", clip: clip as unknown as OutboxClip }] : [];
}

type OutboxClip = Extract<OutboxBody, { kind: "clip" }>["clip"];

/** The blob this capture wrote itself, so a failed commit can take it back. */
export interface StoredCaptureBlob {
  clip: Clip;
  written?: string;
}

/**
 * Puts large contents, pictures and file lists into the blob store. A blob already named by a
 * clip is reused through that clip's reference; otherwise the bytes are sealed with the
 * deterministic IV, which opens whatever identical bytes another capture stored under this key.
 */
export async function storeCaptureBlob(
  clip: Clip,
  content: string,
  context: CaptureContext,
  storage: PageStorage,
  bytes?: Uint8Array,
): Promise<StoredCaptureBlob> {
  const size = bytes?.length ?? utf8Length(content);
  const client = context.blobStore;
  if (!client || (clip.type !== "image" && clip.type !== "file" && size <= INLINE_LIMIT_BYTES)) {
    return { clip };
  }
  const data = bytes ?? new TextEncoder().encode(content);
  const id = sha256Hex(data);
  const mime = clip.meta.mime;
  const present = await client.has(id).catch(() => false);
  if (present) {
    const reused = await referenceOf(storage, id);
    if (reused) {
      const ref: BlobRef = { ...reused, bytes: data.length, ...(mime ? { mime } : {}) };
      return { clip: withBlob(clip, ref, size) };
    }
  }
  const ref = await sealUnreferenced(client, storage, context.group, data, mime ?? "");
  return { clip: withBlob(clip, ref, size), written: ref.id };
}

async function referenceOf(storage: PageStorage, id: string): Promise<BlobRef | undefined> {
  const users = await storage.clipsWithBlobId(id);
  return users.find((user) => user.blob?.id === id)?.blob;
}

/**
 * Seals bytes that no clip names. A file left with another key or a random IV does not open with
 * the deterministic IV; nothing refers to it, so it is replaced after checking that still holds.
 */
async function sealUnreferenced(
  client: BlobStoreClient,
  storage: PageStorage,
  group: GroupKey,
  data: Uint8Array,
  mime: string,
): Promise<BlobRef> {
  try {
    return await storeBlobRef(client, group, data, mime, { deterministicIv: true });
  } catch (error) {
    if (!isBlobExistsError(error)) throw error;
    const reused = await referenceOf(storage, sha256Hex(data));
    if (reused) return { ...reused, bytes: data.length, ...(mime ? { mime } : {}) };
    return storeBlobRef(client, group, data, mime, { deterministicIv: true, overwrite: true });
  }
}

function withBlob(clip: Clip, ref: BlobRef, size: number): Clip {
  return { ...clip, meta: { ...clip.meta, bytes: size }, blob: ref };
}

/** A blob written for a clip that was never committed goes, unless a clip came to name it. */
export async function discardCaptureBlob(
  client: BlobStoreClient | undefined,
  storage: PageStorage,
  id: string,
): Promise<void> {
  if (!client) return;
  try {
    if ((await storage.clipsWithBlobId(id)).length > 0) return;
    await client.delete(id);
  } catch {
    // The clean-up of unreferenced blobs takes it later.
  }
}

export interface IngestResult {
  clip: Clip | null;
  /** The decision when the content was refused. */
  ignored?: Extract<BuiltCapture, { status: "ignored" }>;
  bumped?: boolean;
}

/** Builds, de-duplicates and commits one capture; null clip for a duplicate inside the window. */
export async function ingestCapture(
  storage: PageStorage,
  input: CaptureInput,
  context: CaptureContext,
): Promise<IngestResult> {
  const built = buildCapturedClip(input, context);
  if (built.status === "ignored") return { clip: null, ignored: built };
  const fresh = built.clip;
  const existing = await storage.findByHash(fresh.hash);
  const behavior = context.settings.duplicateBehavior;
  const now = context.now();
  if (existing && behavior === "ignore-window") {
    const since = now.getTime() - Date.parse(existing.updatedAt);
    if (since <= context.settings.duplicateWindowSeconds * 1000) return { clip: null };
  }
  let clip: Clip;
  let written: string | undefined;
  let bumped = false;
  if (existing && behavior === "bump") {
    const at = isoTime(now);
    clip = applyFieldChange(
      existing,
      { meta: bumpedCopyMeta(existing.meta, at) },
      context.tick(),
      at,
    );
    bumped = true;
  } else {
    const stored = await storeCaptureBlob(
      fresh,
      built.plaintext,
      context,
      storage,
      input.blobContent,
    );
    clip = stored.clip;
    written = stored.written;
  }
  try {
    await storage.commitCapture(clip, outboxBodiesFor(clip));
  } catch (error) {
    if (written !== undefined) await discardCaptureBlob(context.blobStore, storage, written);
    throw error;
  }
  return { clip, bumped };
}
