// Blob ids: the lower-case hexadecimal SHA-256 of a blob's plaintext, its file name in the store.
import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex } from "@noble/hashes/utils.js";

export function blobIdOf(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}
