// The two records of an archive (the clear header and the sealed library snapshot), the one
// table-driven validator of a snapshot, and the rules a restore applies to what it takes.
import type { SettingsRecord } from "../shared/settings";
import { settingsDefaults } from "../shared/settings";
import {
  base64Length,
  BackupFormatError,
  invalid,
  isDate,
  isFlag,
  isObject,
  isText,
  isWhole,
  MAX_WHOLE,
  type Json,
} from "./checks";

export const BACKUP_HEADER_FORMAT = "tarno-backup-archive";
export const SNAPSHOT_KIND = "tarno.library-snapshot";
export const SNAPSHOT_VERSION = 3;
export const NOT_AN_ARCHIVE = "This file is not a Tarno backup archive.";
export const OTHER_RECOVERY_KEY = "This backup belongs to another recovery key.";

export const CLIP_TYPES = [
  "text",
  "link",
  "code",
  "color",
  "email",
  "phone",
  "address",
  "image",
  "file",
  "password",
  "tracking",
] as const;

export interface BackupHeader {
  format: typeof BACKUP_HEADER_FORMAT;
  version: typeof SNAPSHOT_VERSION;
  platform: string;
  createdAt: string;
  groupKeyId: string;
  deviceId: string;
  deviceName: string;
  clips: number;
  collections: number;
  pictures: number;
  skippedSensitive: number;
  skippedPictures: number;
}

export interface ArchiveBlob {
  id: string;
  size: number;
  sha256: string;
}

export interface LibrarySettings {
  savedSearches: Json[];
  savedPrompts: Json[];
  pinnedOrder: string[];
}

export interface LibrarySnapshot {
  kind: typeof SNAPSHOT_KIND;
  version: typeof SNAPSHOT_VERSION;
  groupKeyId: string;
  createdAt: string;
  backupDevice?: { id: string; name: string };
  clips: Json[];
  collections: Json[];
  blobs: ArchiveBlob[];
  librarySettings?: LibrarySettings;
  skippedSensitive?: number;
  skippedPictures?: number;
}

export interface ValidatedSnapshot extends LibrarySnapshot {
  librarySettings: LibrarySettings;
  skippedSensitive: number;
  skippedPictures: number;
}

export interface LibraryUsage {
  totalBytes: number;
  byType: Record<string, { clips: number; bytes: number }>;
}

const LIMITS = {
  clips: 100_000,
  pictures: 100_000,
  collections: 10_000,
  savedSearches: 500,
  savedPrompts: 500,
  pinned: 100_000,
};
const LONG_TEXT = 1_000_000;
const HEX64 = /^[0-9a-fA-F]{64}$/;
const LOWER_HEX64 = /^[0-9a-f]{64}$/;
const HASH = /^(sha256:)?[0-9a-fA-F]{64}$/;
const MIN_PICTURE = 16;
const MAX_PICTURE = 8_388_640;
const MAX_BLOB_BYTES = 8_388_608;

// One check of a record: the field it reads, and the test, which answers the label that failed
// (the field's own unless it says otherwise) or null.
type Check = (record: Json, label: string) => string | null;

function field(name: string, ok: (value: unknown) => boolean): Check {
  return (record, label) => (ok(record[name]) ? null : `${label}.${name}`);
}

function nested(name: string, check: (value: unknown, label: string) => string | null): Check {
  return (record, label) => check(record[name], `${label}.${name}`);
}

function optional(ok: (value: unknown) => boolean): (value: unknown) => boolean {
  return (value) => value === undefined || ok(value);
}

const text =
  (max = LONG_TEXT) =>
  (value: unknown) =>
    isText(value, max);
const anyText =
  (max = LONG_TEXT) =>
  (value: unknown) =>
    isText(value, max, 0);
const whole = (min: number, max: number) => (value: unknown) => isWhole(value, min, max);
const oneOf =
  (...choices: string[]) =>
  (value: unknown) =>
    typeof value === "string" && choices.includes(value);

function runChecks(value: unknown, label: string, checks: readonly Check[]): string | null {
  if (!isObject(value)) return label;
  for (const check of checks) {
    const failed = check(value, label);
    if (failed !== null) return failed;
  }
  return null;
}

function checkBase64(value: unknown, label: string, length: (n: number) => boolean): string | null {
  const decoded = base64Length(value);
  return decoded !== null && length(decoded) ? null : label;
}

function checkSealed(value: unknown, label: string): string | null {
  if (!isObject(value)) return label;
  const iv = checkBase64(value.iv, `${label}.iv`, (n) => n === 12);
  if (iv) return iv;
  if (!isText(value.keyId, 256)) return `${label}.keyId`;
  const size = base64Length(value.ciphertext);
  if (size === null) return `${label}.ciphertext`;
  if (size < 16 || size > MAX_PICTURE) return `${label}.ciphertext size`;
  return null;
}

function checkClock(value: unknown, label: string): string | null {
  return runChecks(value, label, [
    field("counter", whole(0, MAX_WHOLE)),
    field("deviceId", text(256)),
  ]);
}

function checkIdList(value: unknown, label: string, max: number): string | null {
  if (!Array.isArray(value) || value.length > max) return label;
  const seen = new Set<string>();
  for (let i = 0; i < value.length; i++) {
    const id: unknown = value[i];
    if (!isText(id, 256)) return `${label}[${i}]`;
    if (seen.has(id)) return `${label} duplicate id`;
    seen.add(id);
  }
  return null;
}

function checkMembers(value: unknown, label: string): string | null {
  if (!isObject(value)) return label;
  for (const [key, member] of Object.entries(value)) {
    if (!isText(key, 256)) return `${label} id`;
    const failed = runChecks(member, `${label}.${key}`, [
      field("present", isFlag),
      nested("clock", checkClock),
    ]);
    if (failed) return failed;
  }
  return null;
}

function checkBlobRef(value: unknown, label: string): string | null {
  if (value === undefined) return null;
  return runChecks(value, label, [
    field("id", (v) => isText(v, 64) && HEX64.test(v)),
    field("keyId", text(256)),
    nested("iv", (v, l) => checkBase64(v, l, (n) => n === 12)),
    field("bytes", whole(0, MAX_BLOB_BYTES)),
    field("mime", optional(anyText(256))),
  ]);
}

const CLIP_CHECKS: readonly Check[] = [
  field("id", text(256)),
  field("type", oneOf(...CLIP_TYPES)),
  nested("content", checkSealed),
  nested("html", (v, l) => (v === undefined ? null : checkSealed(v, l))),
  field("preview", anyText()),
  field("title", anyText()),
  field("meta", isObject),
  field("pinned", isFlag),
  field("sensitive", isFlag),
  field("ephemeral", isFlag),
  nested("collectionIds", (v, l) => checkIdList(v, l, 10_000)),
  field("createdAt", isDate),
  field("updatedAt", isDate),
  field("expiresAt", optional(isDate)),
  field("deletedAt", optional(isDate)),
  field("hash", (v) => isText(v, 71) && HASH.test(v)),
  nested("fieldsClock", checkClock),
  nested("members", checkMembers),
  nested("blob", checkBlobRef),
];

const COLLECTION_CHECKS: readonly Check[] = [
  field("id", text(256)),
  field("name", text(1000)),
  field("icon", text(64)),
  field("color", text(64)),
  field("description", optional(anyText(10_000))),
  field("order", whole(-MAX_WHOLE, MAX_WHOLE)),
  field("updatedAt", isDate),
  field("deletedAt", optional(isDate)),
  field("localOnly", optional(isFlag)),
  nested("clock", checkClock),
];

const FILTER_CHECKS = (searchLabel: string): readonly Check[] => [
  field("date", oneOf("any", "today", "yesterday", "week", "month")),
  field("sensitive", oneOf("any", "yes", "no")),
  (r) => (typeof r.device === "string" ? null : `${searchLabel}.filters`),
  (r) => (typeof r.app === "string" ? null : `${searchLabel}.filters`),
  field("expiring", isFlag),
  field("unsynced", isFlag),
  field("collection", optional(anyText(256))),
  field("localOnly", optional(isFlag)),
];

function uniqueId(seen: Set<string>): Check {
  return (record, label) => {
    if (!isText(record.id, 256) || seen.has(record.id)) return `${label}.id`;
    seen.add(record.id);
    return null;
  };
}

function checkEach(
  list: readonly unknown[],
  kind: string,
  checks: (label: string) => readonly Check[],
): void {
  for (let i = 0; i < list.length; i++) {
    const label = `${kind} at index ${i}`;
    const failed = runChecks(list[i], label, checks(label));
    if (failed) throw invalid(failed);
  }
}

function requireNoDuplicateIds(list: readonly Json[], label: string): void {
  const seen = new Set<unknown>();
  for (const entry of list) {
    if (seen.has(entry.id)) throw invalid(label);
    seen.add(entry.id);
  }
}

function validateLibrarySettings(value: unknown): LibrarySettings {
  if (value === undefined) return { savedSearches: [], savedPrompts: [], pinnedOrder: [] };
  if (!isObject(value)) throw invalid("library settings");
  const prompts = value.savedPrompts;
  if (!Array.isArray(prompts) || prompts.length > LIMITS.savedPrompts) {
    throw invalid("saved prompts");
  }
  const promptIds = new Set<string>();
  checkEach(prompts, "saved prompt", () => [
    uniqueId(promptIds),
    field("name", text(1000)),
    field("prompt", text(100_000)),
    field("createdAt", isDate),
  ]);
  const searches = value.savedSearches;
  if (!Array.isArray(searches) || searches.length > LIMITS.savedSearches) {
    throw invalid("saved searches");
  }
  const searchIds = new Set<string>();
  checkEach(searches, "saved search", (label) => [
    uniqueId(searchIds),
    field("name", text(1000)),
    field("query", anyText(100_000)),
    nested("filters", (v, l) => runChecks(v, l, FILTER_CHECKS(label))),
    field("pinned", optional(isFlag)),
    field("order", optional(whole(0, MAX_WHOLE))),
    field("createdAt", optional(isDate)),
  ]);
  const pinned = checkIdList(value.pinnedOrder, "pinned order", LIMITS.pinned);
  if (pinned) throw invalid(pinned);
  return {
    savedSearches: searches as Json[],
    savedPrompts: prompts as Json[],
    pinnedOrder: value.pinnedOrder as string[],
  };
}

/** The snapshot checked against every rule, or the first rule broken as a BackupFormatError. */
export function validateLibrarySnapshot(value: unknown, expectedKeyId: string): ValidatedSnapshot {
  if (!isObject(value)) throw invalid("manifest");
  if (value.kind !== SNAPSHOT_KIND || value.version !== SNAPSHOT_VERSION) {
    throw new BackupFormatError(NOT_AN_ARCHIVE);
  }
  if (value.groupKeyId !== expectedKeyId) throw new BackupFormatError(OTHER_RECOVERY_KEY);
  if (!isDate(value.createdAt)) throw invalid("backup date");
  const { clips, collections, blobs } = value;
  if (!Array.isArray(clips) || clips.length > LIMITS.clips) throw invalid("clip list");
  if (!Array.isArray(collections) || collections.length > LIMITS.collections) {
    throw invalid("collection list");
  }
  if (!Array.isArray(blobs) || blobs.length > LIMITS.pictures) throw invalid("picture list");

  checkEach(collections, "collection", () => COLLECTION_CHECKS);
  requireNoDuplicateIds(collections as Json[], "duplicate collection id");
  checkEach(clips, "clip", () => CLIP_CHECKS);
  requireNoDuplicateIds(clips as Json[], "duplicate clip id");

  const referenced = new Set<string>();
  for (const clip of clips as Json[]) {
    if (isObject(clip.blob)) referenced.add(clip.blob.id as string);
  }
  const pictureIds = new Set<string>();
  checkEach(blobs, "picture", (label) => [
    (r) => {
      if (!isText(r.id, 64) || !HEX64.test(r.id) || pictureIds.has(r.id)) return `${label}.id`;
      pictureIds.add(r.id);
      return referenced.has(r.id) ? null : `unreferenced picture ${r.id}`;
    },
    field("size", whole(MIN_PICTURE, MAX_PICTURE)),
    field("sha256", (v) => isText(v, 64) && LOWER_HEX64.test(v)),
  ]);

  const device = value.backupDevice;
  if (device !== undefined) {
    if (!isObject(device)) throw invalid("backup device");
    if (!isText(device.id, 256)) throw invalid("backup device id");
    if (!isText(device.name, 1000)) throw invalid("backup device name");
  }
  const skippedSensitive = value.skippedSensitive ?? 0;
  if (!isWhole(skippedSensitive, 0, LIMITS.clips)) throw invalid("skipped sensitive count");
  const skippedPictures = value.skippedPictures ?? 0;
  if (!isWhole(skippedPictures, 0, LIMITS.clips)) throw invalid("skipped picture count");
  const librarySettings = validateLibrarySettings(value.librarySettings);

  const snapshot: ValidatedSnapshot = {
    kind: SNAPSHOT_KIND,
    version: SNAPSHOT_VERSION,
    groupKeyId: expectedKeyId,
    createdAt: value.createdAt,
    clips: clips as Json[],
    collections: collections as Json[],
    blobs: (blobs as Json[]).map((b) => ({
      id: b.id as string,
      size: b.size as number,
      sha256: b.sha256 as string,
    })),
    librarySettings,
    skippedSensitive,
    skippedPictures,
  };
  if (device !== undefined) snapshot.backupDevice = device as { id: string; name: string };
  return snapshot;
}

/** Whether a clip passes the clip rules; never throws. */
export function isValidBackupClip(clip: unknown): boolean {
  return runChecks(clip, "clip at index 0", CLIP_CHECKS) === null;
}

function mergeById(current: readonly unknown[], backup: readonly Json[]): unknown[] {
  const merged = [...current];
  const ids = new Set(current.map((entry) => (isObject(entry) ? entry.id : undefined)));
  for (const entry of backup) {
    if (ids.has(entry.id)) continue;
    ids.add(entry.id);
    merged.push(entry);
  }
  return merged;
}

/** The whole settings record to commit after a restore: the backup's entries only add. */
export function mergeLibrarySettings(
  current: Partial<SettingsRecord>,
  backup: LibrarySettings,
): SettingsRecord {
  const base: SettingsRecord = { ...settingsDefaults(), ...current };
  const pinned = [...base.pinnedOrder];
  const seen = new Set(pinned);
  for (const id of backup.pinnedOrder) {
    if (seen.has(id)) continue;
    seen.add(id);
    pinned.push(id);
  }
  return {
    ...base,
    savedSearches: mergeById(base.savedSearches, backup.savedSearches),
    savedPrompts: mergeById(base.savedPrompts, backup.savedPrompts),
    pinnedOrder: pinned,
  };
}

const DAY_MS = 86_400_000;

/** Whether the history limit would remove the clip at once. */
export function isOutsideRetention(
  clip: { pinned?: unknown; createdAt?: unknown },
  days: number,
  now: number,
): boolean {
  if (!(days > 0) || clip.pinned === true || typeof clip.createdAt !== "string") return false;
  const created = Date.parse(clip.createdAt);
  if (Number.isNaN(created)) return false;
  return created < now - days * DAY_MS;
}

const encoder = new TextEncoder();

/** Bytes per clip type: the blob's byte count, else the JSON text of the stored content. */
export function libraryUsage(
  clips: readonly { type: string; content?: unknown; blob?: { bytes?: number } | null }[],
): LibraryUsage {
  const usage: LibraryUsage = { totalBytes: 0, byType: {} };
  for (const clip of clips) {
    const bytes =
      clip.blob && typeof clip.blob.bytes === "number"
        ? clip.blob.bytes
        : encoder.encode(JSON.stringify(clip.content) ?? "").length;
    const entry = (usage.byType[clip.type] ??= { clips: 0, bytes: 0 });
    entry.clips += 1;
    entry.bytes += bytes;
    usage.totalBytes += bytes;
  }
  return usage;
}
