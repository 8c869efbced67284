// A small installation for group-key rotation tests: a library under the current key (a trashed
// clip, HTML, a picture with thumbnails, optionally a clip under a key nobody has), four devices,
// one queued change, and a key store over entries that outlive a "process".
import { generateGroupKey, openText, type GroupKey } from "@tarno/core/crypto";
import type { BlobRef } from "@tarno/core/clip";
import type { Device } from "@tarno/core/records";
import { memoryBlobStore, type BlobStoreClient } from "../../blobs/blobStore";
import { KeyStore } from "../../keys/keyStore";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import type { PageStorage } from "../../storage/types";
import {
  rotateGroupKey,
  rotationOver,
  type RotationKeys,
  type RotationProgress,
} from "../keyRotation";

export const SELF = "self00000000";
export const GONE = "gone00000000";
export const PEER = "peer00000000";
export const OLD_REVOKED = "oldrevoked00";
export const EARLIER = "2026-01-05T00:00:00.000Z";
export const NOW = "2026-12-18T08:00:00.000Z";
export const RESTORED = "Key rotation failed; the previous key and library were restored.";
export const RECOVERY = "Key rotation failed and requires startup recovery.";

export function device(id: string, patch: Partial<Device> = {}): Device {
  return {
    id,
    name: `Device ${id}`,
    platform: "windows",
    lastSeenAt: "2026-01-01T00:00:00.000Z",
    publicKey: `${id}key`,
    paired: true,
    online: true,
    isCurrent: false,
    trustState: "trusted",
    ...patch,
  };
}

export function blobRef(id: string, keyId: string): BlobRef {
  return { id, keyId, iv: "AAAAAAAAAAAAAAAA", bytes: 4, mime: "image/png" };
}

export interface RotationStores {
  storage: PageStorage;
  blobs: BlobStoreClient;
}

/** The memory storage; its rows keep a clip sealed under a key nobody has as it came. */
export async function memoryStores(): Promise<RotationStores> {
  return { storage: new MemoryStorage(), blobs: memoryBlobStore() };
}

/**
 * One installation: its database, blob files and secure-store entries outlive a "process". The
 * stores open clips with whichever key the key store holds now.
 */
export async function installation(
  make: (groups: () => GroupKey[]) => Promise<RotationStores> = memoryStores,
  options: { lostClip?: boolean } = { lostClip: true },
) {
  const entries = new Map<string, string>();
  const local = {
    getItem: (k: string) => entries.get(k) ?? null,
    setItem: (k: string, v: string) => void entries.set(k, v),
    removeItem: (k: string) => void entries.delete(k),
  };
  let current: KeyStore | null = null;
  const { storage, blobs } = await make(() => current?.getGroupKeys() ?? []);
  const open = async () => {
    const store = new KeyStore({
      inShell: false,
      loadInvoke: () => undefined as never,
      local: () => local,
    });
    await store.hydrateKeys();
    const [group, ...retired] = store.getGroupKeys();
    store.attachServiceRecord({ group: group!, groups: [group!, ...retired], storage });
    storage.setActiveGroupKey(group);
    current = store;
    return store;
  };
  const keys = await open();
  const old = keys.getGroupKey();
  const foreign = generateGroupKey();
  await storage.upsertClips([
    makeClip(old, "c1", { text: "first", blob: blobRef("b".repeat(64), old.id) }),
    makeClip(old, "c2", { text: "second", deletedAt: EARLIER }),
    makeClip(old, "c3", { text: "third", html: makeClip(old, "h").content }),
  ]);
  if (options.lostClip) {
    await storage.upsertClips([makeClip(foreign, "lost", { text: "under a key nobody has" })]);
  }
  await blobs.put("b".repeat(64), new Uint8Array([1, 2, 3, 4]));
  await storage.saveClipThumbnails({
    clipId: "c1",
    list: blobRef("b".repeat(64), old.id),
    card: blobRef("c".repeat(64), old.id),
  });
  for (const d of [
    device(SELF, { isCurrent: true }),
    device(GONE),
    device(PEER),
    device(OLD_REVOKED, {
      paired: false,
      online: false,
      trustState: "revoked",
      revokedAt: EARLIER,
    }),
  ]) {
    await storage.upsertDevice(d);
  }
  await storage.enqueueOutbox({ kind: "clip", clip: { id: "c1" } } as never);
  return { entries, storage, blobs, keys, old, open };
}

export type Installation = Awaited<ReturnType<typeof installation>>;

export function keysOf(store: KeyStore): RotationKeys {
  return {
    current: () => store.getGroupKey(),
    groups: () => store.getGroupKeys(),
    retainGroup: (k) => store.retainGroupKey(k),
    installGroup: (k) => store.installGroupKey(k),
    saveCheckpoint: (r) => store.saveRotationCheckpoint(r),
    loadCheckpoint: () => store.loadRotationCheckpoint(),
  };
}

export function rotate(
  at: Installation,
  keys: RotationKeys,
  extra: { revoke?: string; next?: GroupKey; onProgress?: (p: RotationProgress) => void } = {},
) {
  return rotateGroupKey({
    ...rotationOver(at.storage, at.blobs, keys),
    currentGroup: keys.current(),
    revokedDeviceId: extra.revoke ?? GONE,
    nextGroup: extra.next,
    onProgress: extra.onProgress,
    now: () => NOW,
  });
}

/** What a reader sees: each clip's plain text and the key it is sealed under. */
export async function library(at: Installation, keys: GroupKey[]) {
  const clips = await at.storage.listClips({ includeDeleted: true, includeExpired: true });
  return Object.fromEntries(
    clips.map((clip) => {
      const key = keys.find((k) => k.id === clip.content.keyId);
      return [clip.id, key ? openText(key, clip.content) : `sealed:${clip.content.keyId}`];
    }),
  );
}

export async function devices(at: Installation) {
  return Object.fromEntries((await at.storage.listDevices()).map((d) => [d.id, d]));
}
