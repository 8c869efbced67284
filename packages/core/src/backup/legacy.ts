// Older backups: one JSON file holding a library payload of version 1 or 2, plain or sealed in an
// encrypted envelope. Only read, never written; checked whole before anything of it is imported.
import type { GroupKey } from "../crypto/keys";
import { openText, type SealedValue } from "../crypto/sealed";
import {
  BackupFormatError,
  invalid,
  isDate,
  isFlag,
  isObject,
  isText,
  isWhole,
  MAX_WHOLE,
  utf8Length,
  type Json,
} from "./checks";
import { BACKUP_AUTH_FAILED } from "./archive";
import { CLIP_TYPES } from "./snapshot";

export const ENCRYPTED_BACKUP_FORMAT = "tarno-encrypted-backup";
export const LEGACY_NOT_JSON = "Backup is not valid JSON.";
export const LEGACY_BAD_ENVELOPE = "Unsupported or invalid encrypted backup.";
export const MAX_EXPANDED_SIZE = 536_870_912;
const MAX_CONTENT = 8_388_608;

export interface LegacyCollection {
  id: string;
  name: string;
  icon: string;
  color: string;
  order: number;
}

export interface LegacyPayload {
  version: 1 | 2;
  exportedAt: string;
  collections: LegacyCollection[];
  clips: (Json & { id: string; type: string; content: string | null; collectionIds: string[] })[];
  savedSearches?: Json[];
  backupDevice?: unknown;
}

/** The sealed payload of an encrypted backup's envelope. */
export function parseEncryptedBackup(text: string): SealedValue {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    throw new BackupFormatError(LEGACY_NOT_JSON);
  }
  if (
    !isObject(value) ||
    value.format !== ENCRYPTED_BACKUP_FORMAT ||
    value.version !== 1 ||
    value.payload === undefined ||
    value.payload === null
  ) {
    throw new BackupFormatError(LEGACY_BAD_ENVELOPE);
  }
  return value.payload as SealedValue;
}

/** The library payload inside an encrypted backup, not yet validated. */
export function openEncryptedBackup(text: string, key: GroupKey): unknown {
  const sealed = parseEncryptedBackup(text);
  try {
    return JSON.parse(openText(key, sealed));
  } catch {
    throw new BackupFormatError(BACKUP_AUTH_FAILED);
  }
}

/** The memory a value takes once expanded, walked without recursion; stops past the limit. */
export function expandedSize(value: unknown): number {
  let total = 0;
  const seen = new Set<object>();
  const stack: unknown[] = [value];
  while (stack.length > 0) {
    const next = stack.pop();
    if (typeof next === "string") total += 3 * next.length;
    else if (typeof next === "number" || typeof next === "boolean") total += 16;
    else if (typeof next === "object" && next !== null) {
      if (seen.has(next)) continue;
      seen.add(next);
      if (Array.isArray(next)) {
        for (const entry of next) stack.push(entry);
      } else {
        for (const [key, entry] of Object.entries(next)) {
          total += 3 * key.length;
          stack.push(entry);
        }
      }
    }
    if (total > MAX_EXPANDED_SIZE) return total;
  }
  return total;
}

// In this older form an optional text may also be null, and texts may be empty unless said.
const anyText = (value: unknown, max: number) => isText(value, max, 0);
const nullableText = (value: unknown, max: number) =>
  value === undefined || value === null || anyText(value, max);

function checkCollection(value: unknown, label: string): LegacyCollection {
  if (!isObject(value)) throw invalid(label);
  if (!isWhole(value.order, -MAX_WHOLE, MAX_WHOLE)) throw invalid(`${label}.order`);
  if (!isText(value.id, 256)) throw invalid(`${label}.id`);
  if (!anyText(value.name, 1000)) throw invalid(`${label}.name`);
  if (!anyText(value.icon, 64)) throw invalid(`${label}.icon`);
  if (!anyText(value.color, 64)) throw invalid(`${label}.color`);
  return {
    id: value.id,
    name: value.name,
    icon: value.icon,
    color: value.color,
    order: value.order,
  };
}

function checkClip(
  value: unknown,
  label: string,
  collectionIds: ReadonlySet<string>,
): LegacyPayload["clips"][number] {
  if (!isObject(value)) throw invalid(label);
  const type = String(value.type);
  if (!(CLIP_TYPES as readonly string[]).includes(type)) throw invalid(`${label}.type`);
  let content = value.content;
  if (type === "image" && typeof content === "string" && !content.startsWith("data:image/")) {
    content = null;
  } else if (content !== null) {
    if (!anyText(content, MAX_CONTENT)) throw invalid(`${label}.content`);
    if (utf8Length(content) > MAX_CONTENT) throw invalid(`${label}.content size`);
  }
  for (const name of ["title", "preview"]) {
    if (!nullableText(value[name], 1_000_000)) throw invalid(`${label}.${name}`);
  }
  if (!isDate(value.createdAt)) throw invalid(`${label}.createdAt`);
  if (value.updatedAt !== undefined && !isDate(value.updatedAt))
    throw invalid(`${label}.updatedAt`);
  for (const name of ["pinned", "sensitive"]) {
    if (value[name] !== undefined && !isFlag(value[name])) throw invalid(`${label}.${name}`);
  }
  if (value.meta !== undefined && !isObject(value.meta)) throw invalid(`${label}.meta`);
  const ids = value.collectionIds;
  if (!Array.isArray(ids) || ids.length > 10_000) throw invalid(`${label}.collectionIds`);
  const seen = new Set<string>();
  for (let i = 0; i < ids.length; i++) {
    const id: unknown = ids[i];
    if (!isText(id, 256)) throw invalid(`${label}.collectionIds[${i}]`);
    if (seen.has(id)) throw invalid(`${label}.collectionIds duplicate id`);
    seen.add(id);
  }
  for (const id of seen) {
    if (!collectionIds.has(id)) throw invalid(`${label} membership id`);
  }
  if (!isText(value.id, 256)) throw invalid(`${label}.id`);
  return {
    ...value,
    id: value.id,
    type,
    content: content as string | null,
    collectionIds: ids as string[],
  };
}

const LEGACY_DATE_FILTERS = ["any", "today", "week", "month"];
const SENSITIVE_FILTERS = ["any", "yes", "no"];

function checkSavedSearches(value: unknown): Json[] {
  if (!Array.isArray(value) || value.length > 500) throw invalid("saved searches");
  const seen = new Set<string>();
  value.forEach((search: unknown, i) => {
    const label = `saved search at index ${i}`;
    if (!isObject(search)) throw invalid(label);
    if (!isText(search.id, 256) || seen.has(search.id)) throw invalid(`${label}.id`);
    seen.add(search.id);
    if (!anyText(search.name, 1000)) throw invalid(`${label}.name`);
    if (!anyText(search.query, 100_000)) throw invalid(`${label}.query`);
    const filters = search.filters;
    if (!isObject(filters)) throw invalid(`${label}.filters`);
    if (typeof filters.date !== "string" || !LEGACY_DATE_FILTERS.includes(filters.date)) {
      throw invalid(`${label}.filters.date`);
    }
    if (typeof filters.sensitive !== "string" || !SENSITIVE_FILTERS.includes(filters.sensitive)) {
      throw invalid(`${label}.filters.sensitive`);
    }
    for (const name of ["device", "app"]) {
      if (!anyText(filters[name], 1000)) throw invalid(`${label}.filters.${name}`);
    }
    if (!isFlag(filters.expiring) || !isFlag(filters.unsynced)) throw invalid(`${label}.filters`);
    if (!nullableText(filters.collection, 256)) throw invalid(`${label}.filters.collection`);
    if (search.pinned !== undefined && !isFlag(search.pinned)) throw invalid(`${label}.pinned`);
    if (search.order !== undefined && !isWhole(search.order, -MAX_WHOLE, MAX_WHOLE)) {
      throw invalid(`${label}.order`);
    }
    if (search.createdAt !== undefined && !isDate(search.createdAt)) {
      throw invalid(`${label}.createdAt`);
    }
  });
  return value as Json[];
}

/** The payload checked against every rule, or the first rule broken as a BackupFormatError. */
export function validateLegacyPayload(value: unknown): LegacyPayload {
  if (!isObject(value)) throw invalid("payload");
  if (value.version !== 1 && value.version !== 2) {
    const version = value.version === undefined ? "unknown" : String(value.version);
    throw new BackupFormatError(`Unsupported backup version (${version}).`);
  }
  if (!isWhole(expandedSize(value), 0, MAX_EXPANDED_SIZE)) throw invalid("expanded size");
  if (!isDate(value.exportedAt)) throw invalid("export date");
  const { collections, clips } = value;
  if (!Array.isArray(collections) || collections.length > 10_000) throw invalid("collection list");
  if (!Array.isArray(clips) || clips.length > 100_000) throw invalid("clip list");

  const keptCollections = collections.map((c: unknown, i) =>
    checkCollection(c, `collection at index ${i}`),
  );
  const collectionIds = new Set<string>();
  for (const collection of keptCollections) {
    if (collectionIds.has(collection.id)) throw invalid("duplicate collection id");
    collectionIds.add(collection.id);
  }
  const keptClips = clips.map((c: unknown, i) => checkClip(c, `clip at index ${i}`, collectionIds));
  const clipIds = new Set<string>();
  for (const clip of keptClips) {
    if (clipIds.has(clip.id)) throw invalid("duplicate clip id");
    clipIds.add(clip.id);
  }
  const device = value.backupDevice;
  if (device !== undefined) {
    if (!isObject(device)) throw invalid("backup device");
    if (!isText(device.id, 256)) throw invalid("backup device id");
    if (!anyText(device.name, 1000)) throw invalid("backup device name");
  }
  const payload: LegacyPayload = {
    version: value.version,
    exportedAt: value.exportedAt,
    collections: keptCollections,
    clips: keptClips,
  };
  if (value.savedSearches !== undefined)
    payload.savedSearches = checkSavedSearches(value.savedSearches);
  if (device !== undefined) payload.backupDevice = device;
  return payload;
}
