// The archive file: a fixed part, the clear header, the sealed manifest and the blob section,
// every integer big-endian. Written here as a head the core completes with blob files; opened here
// through ranged reads, so the pages never hold blob bytes.
import { gcm } from "@noble/ciphers/aes.js";
import { decodeBase64, encodeBase64 } from "../crypto/base64";
import { randomBytes, utf8Bytes, utf8Text } from "../crypto/bytes";
import { groupKeyBytes, type GroupKey } from "../crypto/keys";
import type { SealedValue } from "../crypto/sealed";
import { BackupFormatError, isObject } from "./checks";
import {
  BACKUP_HEADER_FORMAT,
  SNAPSHOT_VERSION,
  validateLibrarySnapshot,
  type ArchiveBlob,
  type BackupHeader,
  type LibrarySnapshot,
  type ValidatedSnapshot,
} from "./snapshot";

export const ARCHIVE_MAGIC = "TARNOARC";
export const ARCHIVE_VERSION = 3;
export const ARCHIVE_EXTENSION = ".tarno";
export const ARCHIVE_MIME = "application/vnd.tarno.backup-archive";
export const MAX_HEADER_BYTES = 65_536;
export const MAX_MANIFEST_BYTES = 268_435_456;
/** The bytes before the header and between header and manifest. */
export const FIXED_BYTES = 24;

export const ARCHIVE_DAMAGED = "This backup file is damaged or incomplete.";
export const ARCHIVE_NEWER = "This backup was made by a newer version of Tarno.";
export const BACKUP_AUTH_FAILED =
  "Backup authentication failed. The file is corrupt or belongs to another recovery key.";
export const HEADER_TOO_LARGE = "The backup header is too large.";
export const LIBRARY_TOO_LARGE = "This library is too large to back up.";

const MAGIC_BYTES = utf8Bytes(ARCHIVE_MAGIC);
const IV_LENGTH = 12;
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
const encoder = new TextEncoder();

/** The length of a text's UTF-8 bytes, counted without encoding it. */
function utf8Length(text: string): number {
  let length = 0;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) length += 1;
    else if (code < 0x800) length += 2;
    else if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        length += 4;
        i++;
      } else length += 3;
    } else length += 3;
  }
  return length;
}

export interface LocatedBlob extends ArchiveBlob {
  offset: number;
}

/** Anything with a size that answers ranged reads; usually a staged archive in the core. */
export interface ArchiveSource {
  size: number;
  read(offset: number, length: number): Promise<Uint8Array> | Uint8Array;
}

export interface OpenedArchive {
  header: BackupHeader;
  manifest: ValidatedSnapshot;
  blobs: Map<string, LocatedBlob>;
  group: GroupKey;
}

export type ManifestOpener = (sealed: SealedValue, key: GroupKey) => string | Promise<string>;

export function isBackupArchive(bytes: Uint8Array): boolean {
  if (bytes.length < MAGIC_BYTES.length) return false;
  return MAGIC_BYTES.every((byte, i) => bytes[i] === byte);
}

/** The snapshot's JSON text sealed under the key; the IV is drawn at random unless given. */
export function sealLibrarySnapshot(
  snapshot: LibrarySnapshot,
  key: GroupKey,
  options: { iv?: Uint8Array } = {},
): SealedValue {
  const iv = options.iv ?? randomBytes(IV_LENGTH);
  // Only the ciphertext outlives this call: the text and its bytes go as soon as they are sealed.
  const ciphertext = gcm(groupKeyBytes(key), iv).encrypt(utf8Bytes(JSON.stringify(snapshot)));
  return { iv: encodeBase64(iv), ciphertext: encodeBase64(ciphertext), keyId: key.id };
}

const PLAIN_JSON_TEXT = /^[A-Za-z0-9+/=._-]*$/;

// The manifest's JSON text as pieces: a base64 text needs no escapes, so it is written into the
// head as it is rather than through a second JSON text and its bytes, each as large as the library.
function manifestPieces(sealed: SealedValue): string[] {
  const quoted = (value: string) =>
    PLAIN_JSON_TEXT.test(value) ? ['"', value, '"'] : [JSON.stringify(value)];
  return [
    '{"iv":',
    ...quoted(sealed.iv),
    ',"ciphertext":',
    ...quoted(sealed.ciphertext),
    ...(sealed.keyId === undefined ? [] : [',"keyId":', ...quoted(sealed.keyId)]),
    "}",
  ];
}

/** The file from offset 0 up to the blob section, in one buffer of exactly 24 + H + M bytes. */
export function encodeArchiveHead(header: BackupHeader, sealed: SealedValue): Uint8Array {
  const headerBytes = utf8Bytes(JSON.stringify(header));
  if (headerBytes.length > MAX_HEADER_BYTES) throw new BackupFormatError(HEADER_TOO_LARGE);
  // Keys in the order the format fixes, whatever order the value was built in.
  const pieces = manifestPieces(sealed);
  const m = pieces.reduce((sum, piece) => sum + utf8Length(piece), 0);
  if (m > MAX_MANIFEST_BYTES) throw new BackupFormatError(LIBRARY_TOO_LARGE);
  const h = headerBytes.length;
  const head = new Uint8Array(FIXED_BYTES + h + m);
  const view = new DataView(head.buffer);
  head.set(MAGIC_BYTES, 0);
  view.setUint32(8, ARCHIVE_VERSION);
  view.setUint32(12, h);
  head.set(headerBytes, 16);
  view.setBigUint64(16 + h, BigInt(m));
  let at = FIXED_BYTES + h;
  for (const piece of pieces) at += encoder.encodeInto(piece, head.subarray(at)).written;
  return head;
}

export function locateArchiveBlobs(start: number, blobs: readonly ArchiveBlob[]): LocatedBlob[] {
  let offset = start;
  return blobs.map((blob) => {
    const located = { id: blob.id, size: blob.size, offset, sha256: blob.sha256 };
    offset += blob.size;
    return located;
  });
}

function damaged(): BackupFormatError {
  return new BackupFormatError(ARCHIVE_DAMAGED);
}

function parseJson(bytes: Uint8Array): unknown {
  try {
    return JSON.parse(strictUtf8.decode(bytes));
  } catch {
    throw damaged();
  }
}

function defaultOpener(sealed: SealedValue, key: GroupKey): string {
  const plain = gcm(groupKeyBytes(key), decodeBase64(sealed.iv)).decrypt(
    decodeBase64(sealed.ciphertext),
  );
  return utf8Text(plain);
}

function chooseKey(
  keys: readonly GroupKey[],
  sealed: Record<string, unknown>,
  header: Record<string, unknown>,
): GroupKey | undefined {
  if (sealed.keyId !== undefined) return keys.find((key) => key.id === sealed.keyId);
  return keys.find((key) => key.id === header.groupKeyId) ?? keys[0];
}

/** Opens and checks the head and manifest of an archive, and locates its blobs. */
export async function openBackupArchive(
  source: ArchiveSource,
  groupKeys: readonly GroupKey[] | GroupKey,
  opener: ManifestOpener = defaultOpener,
): Promise<OpenedArchive> {
  const read = async (offset: number, length: number): Promise<Uint8Array> => {
    if (offset < 0 || length < 0 || offset + length > source.size) throw damaged();
    const bytes = await source.read(offset, length);
    if (bytes.length !== length) throw damaged();
    return bytes;
  };
  const fixed = await read(0, 16);
  if (!isBackupArchive(fixed)) throw damaged();
  const view = new DataView(fixed.buffer, fixed.byteOffset, fixed.byteLength);
  if (view.getUint32(8) !== ARCHIVE_VERSION) throw new BackupFormatError(ARCHIVE_NEWER);
  const h = view.getUint32(12);
  if (h > MAX_HEADER_BYTES) throw damaged();
  const header = parseJson(await read(16, h));
  if (
    !isObject(header) ||
    header.format !== BACKUP_HEADER_FORMAT ||
    header.version !== SNAPSHOT_VERSION
  ) {
    throw new BackupFormatError(ARCHIVE_NEWER);
  }
  const lengthBytes = await read(16 + h, 8);
  const m = new DataView(lengthBytes.buffer, lengthBytes.byteOffset, 8).getBigUint64(0);
  if (m > BigInt(MAX_MANIFEST_BYTES)) throw damaged();
  const manifestStart = FIXED_BYTES + h;
  const sealed = parseJson(await read(manifestStart, Number(m)));
  if (!isObject(sealed) || typeof sealed.iv !== "string" || typeof sealed.ciphertext !== "string") {
    throw damaged();
  }

  const keys = Array.isArray(groupKeys) ? groupKeys : [groupKeys as GroupKey];
  const key = chooseKey(keys, sealed, header);
  if (!key) throw new BackupFormatError(BACKUP_AUTH_FAILED);
  let plain: unknown;
  try {
    plain = JSON.parse(await opener(sealed as unknown as SealedValue, key));
  } catch {
    throw new BackupFormatError(BACKUP_AUTH_FAILED);
  }
  const manifest = validateLibrarySnapshot(plain, key.id);

  const blobStart = manifestStart + Number(m);
  const located = locateArchiveBlobs(blobStart, manifest.blobs);
  const last = located[located.length - 1];
  const end = last ? last.offset + last.size : blobStart;
  if (end !== source.size) throw damaged();
  return {
    header: header as unknown as BackupHeader,
    manifest,
    blobs: new Map(located.map((blob) => [blob.id, blob])),
    group: key,
  };
}
