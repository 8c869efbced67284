// Blob references: which payloads go to the blob store, storing them sealed under a group key,
// and opening them again with whichever known key the reference names.
import type { BlobRef } from "@tarno/core/clip";
import { type GroupKey, openBytes, sealBytes } from "@tarno/core/crypto";
import { blobIdOf } from "@tarno/core/storage";
import { utf8Length } from "@tarno/core/shared";
import type { BlobStoreClient } from "./blobStore";

export type { BlobRef };
export { blobIdOf };

/** Texts above this many UTF-8 bytes go to the blob store; images and files always do. */
export const INLINE_LIMIT_BYTES = 1_048_576;

export interface StoreOptions {
  deterministicIv?: boolean;
  overwrite?: boolean;
}

export { utf8Length };

export function belongsInBlobStore(type: string, size: number): boolean {
  return type === "image" || type === "file" || size > INLINE_LIMIT_BYTES;
}

/**
 * Seals and stores the bytes. A blob already stored under the id is kept unless `overwrite` is
 * set; it must then open with this call's key and IV (so only a deterministic IV can reuse it),
 * otherwise the store fails with the core's "already exists" refusal.
 */
export async function storeBlob(
  client: BlobStoreClient,
  key: GroupKey,
  bytes: Uint8Array,
  mime: string,
  options: StoreOptions = {},
): Promise<{ ref: BlobRef }> {
  const deterministicIv = options.deterministicIv ?? false;
  const overwrite = options.overwrite ?? false;
  if (client.sealPut) {
    const { id, iv } = await client.sealPut(bytes, key, { deterministicIv, overwrite });
    return { ref: { id, keyId: key.id, iv, bytes: bytes.length, mime } };
  }
  const id = blobIdOf(bytes);
  const sealed = sealBytes(key, bytes, { deterministicIv });
  const ref = { id, keyId: key.id, iv: sealed.iv, bytes: bytes.length, mime };
  if (!overwrite && (await client.has(id))) {
    // As the core does: a kept file must open with the IV answered, or the store is refused.
    const stored = await client.get(id);
    if (stored && sameBytes(opened(key, ref, stored), bytes)) return { ref };
    throw new Error(blobExistsMessage(id));
  }
  if (overwrite) await client.delete(id).catch(() => undefined);
  await client.put(id, sealed.ciphertext);
  return { ref };
}

/** The core's refusal of a store whose kept file would not open with the answered IV. */
export function blobExistsMessage(id: string): string {
  return `Blob ${id} already exists and does not open with this key and IV`;
}

export function isBlobExistsError(error: unknown): boolean {
  const text = error instanceof Error ? error.message : String(error);
  return text.includes("already exists and does not open with this key and IV");
}

function opened(key: GroupKey, ref: BlobRef, sealed: Uint8Array): Uint8Array | null {
  try {
    return openBytes(key, ref, sealed);
  } catch {
    return null;
  }
}

function sameBytes(a: Uint8Array | null, b: Uint8Array): boolean {
  return a !== null && a.length === b.length && a.every((byte, i) => byte === b[i]);
}

export async function storeBlobRef(
  client: BlobStoreClient,
  key: GroupKey,
  bytes: Uint8Array,
  mime: string,
  options: StoreOptions = {},
): Promise<BlobRef> {
  return (await storeBlob(client, key, bytes, mime, options)).ref;
}

/** The existing reference when it names exactly these bytes, else a fresh deterministic store. */
export async function reuseOrStoreBlob(
  client: BlobStoreClient,
  key: GroupKey,
  bytes: Uint8Array,
  mime: string,
  existing?: BlobRef | null,
): Promise<BlobRef> {
  if (existing && existing.bytes === bytes.length && existing.id === blobIdOf(bytes)) {
    return existing;
  }
  return storeBlobRef(client, key, bytes, mime, { deterministicIv: true, overwrite: true });
}

/** The plaintext, or null for a missing key or blob, a wrong key or IV, or damaged data. */
export async function openBlob(
  client: BlobStoreClient,
  keys: GroupKey | readonly GroupKey[],
  ref: Pick<BlobRef, "id" | "keyId" | "iv">,
): Promise<Uint8Array | null> {
  const key = Array.isArray(keys)
    ? (keys as readonly GroupKey[]).find((k) => k.id === ref.keyId)
    : (keys as GroupKey).id === ref.keyId
      ? (keys as GroupKey)
      : undefined;
  if (!key) return null;
  try {
    if (client.getOpen) return await client.getOpen(ref, key);
    const sealed = await client.get(ref.id);
    return sealed ? openBytes(key, ref, sealed) : null;
  } catch {
    return null;
  }
}

export async function openBlobText(
  client: BlobStoreClient,
  keys: GroupKey | readonly GroupKey[],
  ref: Pick<BlobRef, "id" | "keyId" | "iv">,
): Promise<string | null> {
  const bytes = await openBlob(client, keys, ref);
  return bytes ? new TextDecoder().decode(bytes) : null;
}
