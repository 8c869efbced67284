// Test doubles for the clip rules: a sealer that keeps plaintext readable, a seeded random source and a clip maker.

import type { Clip } from "../clip/types";
import type { ClipSyncRecord } from "../records/clip";
import { err, ok } from "../shared/result";
import {
  keyMismatchMessage,
  type GroupKey,
  type SealedValue,
  type TextSealer,
} from "../shared/sealed";

/** "Seals" by base64 so tests can see what was sealed; fails on an unreadable value. */
export const testSealer: TextSealer = {
  seal(group: GroupKey, text: string): SealedValue {
    return {
      iv: "AAAAAAAAAAAAAAAA",
      ciphertext: Buffer.from(text, "utf8").toString("base64"),
      keyId: group.id,
    };
  },
  open(group: GroupKey, value: SealedValue) {
    if (value.keyId !== group.id) return err(keyMismatchMessage(value, group));
    if (!/^[A-Za-z0-9+/]*={0,2}$/.test(value.ciphertext)) return err("ciphertext is damaged");
    return ok(Buffer.from(value.ciphertext, "base64").toString("utf8"));
  },
};

export const testGroup: GroupKey = { id: "group-1", key: "" };

/** mulberry32: a small seeded generator, so failing seeds can be kept as regression cases. */
export function seededRandom(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function makeClip(fields: Partial<Clip> & { text?: string } = {}): Clip {
  const { text = "hello", ...rest } = fields;
  return {
    id: "0190a0b0-0000-7000-8000-000000000001",
    type: "text",
    content: testSealer.seal(testGroup, text),
    preview: text,
    title: text,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: "2025-01-01T00:00:00.000Z",
    updatedAt: "2025-01-01T00:00:00.000Z",
    hash: "sha256:" + "0".repeat(64),
    fieldsClock: { counter: 1, deviceId: "devA" },
    members: {},
    ...rest,
  };
}

/** A clip in its travelling form (texts in plain). */
export function makeClipRecord(fields: Partial<ClipSyncRecord> = {}): ClipSyncRecord {
  return {
    id: "c1",
    type: "text",
    text: "hello",
    preview: "hello",
    title: "hello",
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: [],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    hash: "sha256:" + "0".repeat(64),
    fieldsClock: { counter: 1, deviceId: "A" },
    members: {},
    ...fields,
  };
}
