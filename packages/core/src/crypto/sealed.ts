// Sealed values and sealed bytes: AES-256-GCM under a group key, in the form the native blob
// store and every paired device share. Sealing is lazy, so it must stay synchronous.
import { gcm } from "@noble/ciphers/aes.js";
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import { decodeBase64, encodeBase64 } from "./base64";
import { concatBytes, randomBytes, utf8Bytes, utf8Text } from "./bytes";
import { groupKeyBytes, type GroupKey } from "./keys";

/** A protected text as it is stored and synced: base64 IV and ciphertext (tag appended). */
export interface SealedValue {
  iv: string;
  ciphertext: string;
  keyId: string;
}

/** Sealed blob bytes: the IV and key id travel in the blob reference, the bytes in the store. */
export interface SealedBytes {
  iv: string;
  keyId: string;
  ciphertext: Uint8Array;
}

/** What `openBytes` needs of a blob reference. */
export interface SealedBytesRef {
  keyId: string;
  iv: string;
}

const IV_LENGTH = 12;
const BLOB_IV_LABEL = utf8Bytes("tarno-blob-iv-v1:");

// Plaintexts of values sealed in this page, so opening them again costs nothing; keyed weakly
// so a discarded value takes its plaintext with it.
const remembered = new WeakMap<object, string>();

function encrypt(key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array): Uint8Array {
  return gcm(key, iv).encrypt(plaintext);
}

function decrypt(key: Uint8Array, iv: Uint8Array, sealed: Uint8Array): Uint8Array {
  return gcm(key, iv).decrypt(sealed);
}

/**
 * Seals `text` under `key` on first use: `iv` and `ciphertext` are enumerable accessors that
 * encrypt once when either is read (JSON.stringify included) and then keep their values.
 */
export function sealText(key: GroupKey, text: string): SealedValue {
  const keyBytes = groupKeyBytes(key);
  const sealed = {} as SealedValue;
  let fixed: { iv: string; ciphertext: string } | null = null;
  const fix = (): { iv: string; ciphertext: string } => {
    if (!fixed) {
      const iv = randomBytes(IV_LENGTH);
      fixed = {
        iv: encodeBase64(iv),
        ciphertext: encodeBase64(encrypt(keyBytes, iv, utf8Bytes(text))),
      };
    }
    return fixed;
  };
  const field = (name: "iv" | "ciphertext"): PropertyDescriptor => ({
    enumerable: true,
    configurable: true,
    get: () => fix()[name],
    set: (value: string) => {
      // Fix the other field first so it still describes real ciphertext once the text is gone.
      const current = fix();
      remembered.delete(sealed);
      for (const own of ["iv", "ciphertext"] as const) {
        Object.defineProperty(sealed, own, {
          value: current[own],
          writable: true,
          enumerable: true,
        });
      }
      sealed[name] = value;
    },
  });
  Object.defineProperty(sealed, "iv", field("iv"));
  Object.defineProperty(sealed, "ciphertext", field("ciphertext"));
  sealed.keyId = key.id;
  remembered.set(sealed, text);
  return sealed;
}

export function openText(key: GroupKey, sealed: SealedValue): string {
  if (sealed.keyId !== key.id) {
    throw new Error(`clip encrypted under key ${sealed.keyId}, have ${key.id}`);
  }
  const text = remembered.get(sealed);
  if (text !== undefined) return text;
  return utf8Text(
    decrypt(groupKeyBytes(key), decodeBase64(sealed.iv), decodeBase64(sealed.ciphertext)),
  );
}

export function sealJson(key: GroupKey, value: unknown): SealedValue {
  const text = JSON.stringify(value);
  if (text === undefined) throw new Error("This value has no JSON form to seal.");
  return sealText(key, text);
}

export function openJson(key: GroupKey, sealed: SealedValue): unknown {
  return JSON.parse(openText(key, sealed));
}

/** The deterministic blob IV: identical key and content always seal to identical bytes. */
export function blobIv(key: GroupKey, bytes: Uint8Array): Uint8Array {
  return hmac(sha256, groupKeyBytes(key), concatBytes(BLOB_IV_LABEL, bytes)).slice(0, IV_LENGTH);
}

export function sealBytes(
  key: GroupKey,
  bytes: Uint8Array,
  options: { deterministicIv?: boolean } = {},
): SealedBytes {
  const iv = options.deterministicIv ? blobIv(key, bytes) : randomBytes(IV_LENGTH);
  return {
    iv: encodeBase64(iv),
    keyId: key.id,
    ciphertext: encrypt(groupKeyBytes(key), iv, bytes),
  };
}

export function openBytes(key: GroupKey, ref: SealedBytesRef, ciphertext: Uint8Array): Uint8Array {
  if (ref.keyId !== key.id) {
    throw new Error(`blob encrypted under key ${ref.keyId}, have ${key.id}`);
  }
  return decrypt(groupKeyBytes(key), decodeBase64(ref.iv), ciphertext);
}
