// Content hashes: how capture, de-duplication and sync recognise the same content.

import { sha256 } from "@noble/hashes/sha2.js";
import { bytesToHex, utf8ToBytes } from "@noble/hashes/utils.js";
import { CLIP_TYPES, type ClipType } from "./types";

const CASE_FREE_TYPES: ReadonlySet<string> = new Set(["color", "email", "link"]);

/** Trims Unicode white space; colours, e-mail addresses and links also ignore case. */
export function normaliseForHash(type: ClipType, text: string): string {
  const trimmed = text.trim();
  return CASE_FREE_TYPES.has(type) ? trimmed.toLowerCase() : trimmed;
}

/** "sha256:" and the 64 hex digits of SHA-256 over "type:normalised text". */
export function contentHash(type: ClipType, text: string): string {
  const digest = sha256(utf8ToBytes(`${type}:${normaliseForHash(type, text)}`));
  return `sha256:${bytesToHex(digest)}`;
}

/** The hash of the text, or the previous hash when the text is blank (its text is not at hand). */
export function contentHashOr(type: ClipType, text: string, previousHash: string): string {
  return text.trim() === "" ? previousHash : contentHash(type, text);
}

/** Whether the text hashes to the given hash under any of the clip types. */
export function hashMatchesAnyType(text: string, hash: string): boolean {
  if (text.trim() === "" || !hash.startsWith("sha256:")) return false;
  return CLIP_TYPES.some((type) => contentHash(type, text) === hash);
}

/** The 64 lower-case hex digits of the SHA-256 of some bytes (what capture hashes for blob contents). */
export function sha256Hex(bytes: Uint8Array): string {
  return bytesToHex(sha256(bytes));
}
