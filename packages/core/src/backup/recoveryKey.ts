// The recovery key: one group key printed so a person can keep it and type it back. The text is
// Crockford base32 of the key id, the key and a 4-byte check, in dash-separated groups of four.
import { sha256 } from "@noble/hashes/sha2.js";
import { decodeBase64, encodeBase64 } from "../crypto/base64";
import { utf8Bytes } from "../crypto/bytes";
import { isValidGroupKey, type GroupKey } from "../crypto/keys";

export const RECOVERY_KEY_PREFIX = "TARNO-RK1";
const ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

export const RECOVERY_KEY_INVALID_GROUP = "This device's encryption key is not valid.";
export const RECOVERY_KEY_WRONG_PREFIX = `This is not a Tarno recovery key. It starts with ${RECOVERY_KEY_PREFIX}.`;
export const RECOVERY_KEY_BAD_CHARACTER =
  "This recovery key has a character that does not belong in one. Paste it again from where you saved it.";
export const RECOVERY_KEY_MISTYPED =
  "This recovery key is incomplete or mistyped. Paste the whole key again from where you saved it.";
export const RECOVERY_KEY_UNUSABLE = "This recovery key does not hold a usable key.";

/** Every failure of encoding or decoding a recovery key; its message is the user's sentence. */
export class RecoveryKeyError extends Error {
  override name = "RecoveryKeyError";
}

function encodeBase32(bytes: Uint8Array): string {
  let out = "";
  let bits = 0;
  let pending = 0;
  for (const byte of bytes) {
    pending = (pending << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out += ALPHABET[(pending >> bits) & 31];
    }
    pending &= (1 << bits) - 1;
  }
  if (bits > 0) out += ALPHABET[(pending << (5 - bits)) & 31];
  return out;
}

function decodeBase32(text: string): Uint8Array {
  const out: number[] = [];
  let bits = 0;
  let pending = 0;
  for (const char of text) {
    pending = (pending << 5) | ALPHABET.indexOf(char);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((pending >> bits) & 255);
    }
    pending &= (1 << bits) - 1;
  }
  return Uint8Array.from(out);
}

function check(body: Uint8Array): Uint8Array {
  return sha256(body).subarray(0, 4);
}

/** The printed recovery key of a group key. */
export function encodeRecoveryKey(group: GroupKey): string {
  if (!isValidGroupKey(group)) throw new RecoveryKeyError(RECOVERY_KEY_INVALID_GROUP);
  const id = utf8Bytes(group.id);
  if (id.length < 1 || id.length > 255) throw new RecoveryKeyError(RECOVERY_KEY_INVALID_GROUP);
  const key = decodeBase64(group.key);
  const body = new Uint8Array(1 + id.length + key.length);
  body[0] = id.length;
  body.set(id, 1);
  body.set(key, 1 + id.length);
  const payload = new Uint8Array(body.length + 4);
  payload.set(body);
  payload.set(check(body), body.length);
  const chars = encodeBase32(payload);
  const groups = [RECOVERY_KEY_PREFIX];
  for (let at = 0; at < chars.length; at += 4) groups.push(chars.slice(at, at + 4));
  return groups.join("-");
}

/** The group key a typed or pasted recovery key holds; forgives case, separators, O, I and L. */
export function decodeRecoveryKey(text: string): GroupKey {
  const compact = text.toUpperCase().replace(/[\s-]+/g, "");
  if (!/^TARNORK[1IL]/.test(compact)) throw new RecoveryKeyError(RECOVERY_KEY_WRONG_PREFIX);
  const chars = compact.slice(8).replace(/O/g, "0").replace(/[IL]/g, "1");
  if (chars === "" || [...chars].some((char) => !ALPHABET.includes(char))) {
    throw new RecoveryKeyError(RECOVERY_KEY_BAD_CHARACTER);
  }
  const bytes = decodeBase32(chars);
  if (encodeBase32(bytes) !== chars) throw new RecoveryKeyError(RECOVERY_KEY_MISTYPED);
  const body = bytes.subarray(0, Math.max(0, bytes.length - 4));
  const length = body.length > 0 ? body[0]! : 0;
  const sum = check(body);
  if (
    bytes.length <= 4 ||
    body.length !== 1 + length + 32 ||
    sum.some((byte, i) => byte !== bytes[body.length + i])
  ) {
    throw new RecoveryKeyError(RECOVERY_KEY_MISTYPED);
  }
  let id: string;
  try {
    id = new TextDecoder("utf-8", { fatal: true }).decode(body.subarray(1, 1 + length));
  } catch {
    throw new RecoveryKeyError(RECOVERY_KEY_MISTYPED);
  }
  const group = { id, key: encodeBase64(body.subarray(1 + length)) };
  if (!isValidGroupKey(group)) throw new RecoveryKeyError(RECOVERY_KEY_UNUSABLE);
  return group;
}

const SHAPE = /^TARNO-RK1(?:[\s-]+[A-Za-z0-9]{1,4}){10,}$/i;

/** Whether a copied text has the shape of a printed recovery key. */
export function looksLikeRecoveryKey(text: string): boolean {
  return SHAPE.test(text.trim());
}
