// The sealed frames every session message travels in: version 3 seals a whole MessagePack
// message; version 4 seals only a small header and carries a blob chunk raw (it is already the
// blob store's ciphertext). The additional data binds a frame to its sender and receiver, in that
// order, so it cannot be replayed backwards or to a third device.
import { gcm } from "@noble/ciphers/aes.js";
import { concatBytes, randomBytes, utf8Bytes, utf8Text } from "../crypto/bytes";
import { groupKeyBytes, type PairKey } from "../crypto/keys";
import { WIRE_LABELS } from "../crypto/labels";
import { decodeWire, encodeWire } from "./wire";

export type { PairKey };

/** One session message; `t` names its type. */
export interface SyncMessage {
  t: string;
  [field: string]: unknown;
}

export interface BlobSeal {
  keyId: string;
  iv: string;
}

/** A chunk of a sealed blob. */
export interface BlobDataMessage {
  t: "blobData";
  id: string;
  offset: number;
  total: number;
  bytes: Uint8Array;
  seal?: BlobSeal;
}

/** The pair key of the sending peer under the group key of that id, or nothing. */
export type PairKeyLookup = (keyId: string) => PairKey | null | undefined;

const MESSAGE_VERSION = 3;
const BLOB_VERSION = 4;
const IV_LENGTH = 12;
const MAX_KEY_ID = 255;
const MAX_HEADER = 0xffff;

export function frameAdditionalData(senderId: string, receiverId: string): Uint8Array {
  return utf8Bytes(`${WIRE_LABELS.frame}${senderId}>${receiverId}`);
}

function blobHeaderData(additionalData: Uint8Array): Uint8Array {
  return concatBytes(additionalData, utf8Bytes(WIRE_LABELS.blobHeader));
}

function keyIdBytes(key: PairKey): Uint8Array {
  const bytes = utf8Bytes(key.id);
  if (bytes.length > MAX_KEY_ID) throw new Error("group key id too long for a sync frame");
  return bytes;
}

function frameHead(version: number, keyId: Uint8Array, iv: Uint8Array): Uint8Array {
  return concatBytes(new Uint8Array([version, keyId.length]), keyId, iv);
}

function freshIv(iv: Uint8Array | undefined): Uint8Array {
  if (iv === undefined) return randomBytes(IV_LENGTH);
  if (iv.length !== IV_LENGTH) throw new Error("A sync frame IV is 12 bytes.");
  return iv;
}

/** `iv` is for known-answer tests only; frames on the wire always draw a fresh one. */
export function encodeMessageFrame(
  key: PairKey,
  message: SyncMessage,
  additionalData: Uint8Array,
  iv?: Uint8Array,
): Uint8Array {
  const id = keyIdBytes(key);
  const nonce = freshIv(iv);
  const sealed = gcm(groupKeyBytes(key), nonce, additionalData).encrypt(encodeWire(message));
  return concatBytes(frameHead(MESSAGE_VERSION, id, nonce), sealed);
}

export function encodeBlobFrame(
  key: PairKey,
  message: BlobDataMessage,
  additionalData: Uint8Array,
  iv?: Uint8Array,
): Uint8Array {
  const id = keyIdBytes(key);
  const nonce = freshIv(iv);
  const header: Record<string, unknown> = {
    t: "blobData",
    id: message.id,
    offset: message.offset,
    total: message.total,
    len: message.bytes.length,
  };
  if (message.seal) header.seal = { keyId: message.seal.keyId, iv: message.seal.iv };
  const sealed = gcm(groupKeyBytes(key), nonce, blobHeaderData(additionalData)).encrypt(
    encodeWire(header),
  );
  if (sealed.length > MAX_HEADER) throw new Error("blob frame header too long");
  const length = new Uint8Array([sealed.length >> 8, sealed.length & 0xff]);
  return concatBytes(frameHead(BLOB_VERSION, id, nonce), length, sealed, message.bytes);
}

/** The id of the group key a frame was sealed under. */
export function frameKeyId(frame: Uint8Array): string {
  if (frame.length < 2 || (frame[0] !== MESSAGE_VERSION && frame[0] !== BLOB_VERSION)) {
    throw new Error("not a supported sync frame");
  }
  const length = frame[1]!;
  if (frame.length < 2 + length + IV_LENGTH) throw new Error("truncated sync frame");
  return utf8Text(frame.subarray(2, 2 + length));
}

function isMap(value: unknown): value is Record<string, unknown> {
  return (
    typeof value === "object" &&
    value !== null &&
    !Array.isArray(value) &&
    !(value instanceof Uint8Array)
  );
}

function decodeMap(bytes: Uint8Array): unknown {
  try {
    return decodeWire(bytes);
  } catch {
    return undefined;
  }
}

const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

function validHeader(header: Record<string, unknown>): boolean {
  const { t, id, offset, total, len, seal } = header;
  if (t !== "blobData" || typeof id !== "string") return false;
  if (!isCount(offset) || !isCount(total) || !isCount(len) || offset + len > total) return false;
  if (seal === undefined) return true;
  return isMap(seal) && typeof seal.keyId === "string" && typeof seal.iv === "string";
}

/** Opens a frame from a peer; every failure is an error the caller logs before dropping it. */
export function decodeFrame(
  lookup: PairKeyLookup,
  frame: Uint8Array,
  additionalData: Uint8Array,
): SyncMessage {
  const keyId = frameKeyId(frame);
  const key = lookup(keyId);
  if (!key) throw new Error(`sync frame sealed under unknown key ${keyId}`);
  const start = 2 + frame[1]!;
  const iv = frame.subarray(start, start + IV_LENGTH);
  const rest = start + IV_LENGTH;
  const cipher = (data: Uint8Array) => gcm(groupKeyBytes(key), iv, data);

  if (frame[0] === MESSAGE_VERSION) {
    const message = decodeMap(cipher(additionalData).decrypt(frame.subarray(rest)));
    if (!isMap(message) || typeof message.t !== "string") {
      throw new Error("sync frame did not contain a message");
    }
    return message as SyncMessage;
  }

  if (frame.length < rest + 2) throw new Error("truncated sync v4 blob frame");
  const headerLength = (frame[rest]! << 8) | frame[rest + 1]!;
  const headerStart = rest + 2;
  if (frame.length < headerStart + headerLength) throw new Error("truncated sync v4 blob header");
  const sealedHeader = frame.subarray(headerStart, headerStart + headerLength);
  const header = decodeMap(cipher(blobHeaderData(additionalData)).decrypt(sealedHeader));
  if (!isMap(header)) throw new Error("blob frame did not contain a header");
  if (!validHeader(header)) throw new Error("blob frame contained invalid metadata");
  const chunk = frame.slice(headerStart + headerLength);
  if (chunk.length !== header.len) {
    throw new Error("blob frame payload length did not match its header");
  }
  const out: SyncMessage = {
    t: "blobData",
    id: header.id,
    offset: header.offset,
    total: header.total,
    bytes: chunk,
  };
  if (header.seal !== undefined) out.seal = header.seal;
  return out;
}
