// Small valid backup records for the backup tests, built fresh for each case. backup/fixtures/golden.tarno
// holds testHeader() and testSnapshot() sealed under TEST_KEY with the IV 03 × 12 and a blob of
// 116 bytes of 05: a change here must come with that file written again.
import { encodeBase64 } from "../crypto/base64";
import type { GroupKey } from "../crypto/keys";
import type { BackupHeader, LibrarySnapshot } from "../backup/snapshot";

export const TEST_KEY: GroupKey = {
  id: "k-current01",
  key: encodeBase64(new Uint8Array(32).fill(7)),
};
export const RETIRED_KEY: GroupKey = {
  id: "k-retired01",
  key: encodeBase64(new Uint8Array(32).fill(9)),
};

export const BLOB_ID = "ab".repeat(32);
const iv = encodeBase64(new Uint8Array(12).fill(1));
const ciphertext = encodeBase64(new Uint8Array(20).fill(2));
const clock = (counter: number) => ({ counter, deviceId: "device-a" });

export function testClip(id: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id,
    type: "text",
    content: { iv, ciphertext, keyId: TEST_KEY.id },
    preview: "hello",
    title: "hello",
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    collectionIds: ["c1"],
    createdAt: "2025-03-07T09:05:41.000Z",
    updatedAt: "2025-03-07T09:05:41.000Z",
    hash: `sha256:${"0f".repeat(32)}`,
    fieldsClock: clock(3),
    members: { c1: { present: true, clock: clock(2) } },
    ...extra,
  };
}

export function testSnapshot(keyId = TEST_KEY.id): LibrarySnapshot {
  return {
    kind: "tarno.library-snapshot",
    version: 3,
    groupKeyId: keyId,
    createdAt: "2025-03-07T09:05:41.000Z",
    backupDevice: { id: "0123456789abcdef", name: "Desk" },
    clips: [
      testClip("clip-1"),
      testClip("clip-2", {
        type: "image",
        collectionIds: [],
        members: {},
        blob: { id: BLOB_ID, keyId: TEST_KEY.id, iv, bytes: 100, mime: "image/png" },
      }),
    ],
    collections: [
      {
        id: "c1",
        name: "Work",
        icon: "🗂",
        color: "#0d9488",
        order: 0,
        updatedAt: "2025-03-07T09:05:41.000Z",
        clock: clock(1),
      },
    ],
    blobs: [{ id: BLOB_ID, size: 116, sha256: "cd".repeat(32) }],
    librarySettings: {
      savedSearches: [
        {
          id: "s1",
          name: "Links",
          query: "",
          filters: {
            date: "yesterday",
            sensitive: "any",
            device: "",
            app: "",
            expiring: false,
            unsynced: false,
          },
        },
      ],
      savedPrompts: [{ id: "p1", name: "Tidy", prompt: "Tidy it", createdAt: "2025-03-07" }],
      pinnedOrder: ["clip-1"],
    },
    skippedSensitive: 0,
    skippedPictures: 0,
  };
}

export function testHeader(keyId = TEST_KEY.id): BackupHeader {
  return {
    format: "tarno-backup-archive",
    version: 3,
    platform: "desktop",
    createdAt: "2025-03-07T09:05:41.000Z",
    groupKeyId: keyId,
    deviceId: "0123456789abcdef",
    deviceName: "Desk",
    clips: 2,
    collections: 1,
    pictures: 1,
    skippedSensitive: 0,
    skippedPictures: 0,
  };
}
