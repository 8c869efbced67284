// Sealed clip texts: what a clip holds instead of plaintext, and the seam through which it is sealed and opened.

import type { GroupKey } from "../crypto/keys";
import type { SealedValue } from "../crypto/sealed";
import type { Result } from "./result";

export type { SealedValue };

export type { GroupKey };

/** Seals and opens clip texts; the storage layer supplies the real cipher. */
export interface TextSealer {
  /** Seals a text under the group key (lazily: the cipher may run on first read of iv or ciphertext). */
  seal(group: GroupKey, text: string): SealedValue;
  /** Opens a value, or fails with `keyMismatchMessage` when it names another key, or with the cipher's error. */
  open(group: GroupKey, value: SealedValue): Result<string>;
}

export function keyMismatchMessage(value: SealedValue, group: GroupKey): string {
  return `clip encrypted under key ${value.keyId}, have ${group.id}`;
}

export function isSealedValue(value: unknown): value is SealedValue {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.iv === "string" && typeof v.ciphertext === "string" && typeof v.keyId === "string"
  );
}
