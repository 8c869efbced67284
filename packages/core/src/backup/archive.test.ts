import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { concatBytes, utf8Bytes } from "../crypto/bytes";
import {
  ARCHIVE_DAMAGED,
  ARCHIVE_NEWER,
  BACKUP_AUTH_FAILED,
  encodeArchiveHead,
  HEADER_TOO_LARGE,
  isBackupArchive,
  locateArchiveBlobs,
  openBackupArchive,
  sealLibrarySnapshot,
  type ArchiveSource,
} from "./archive";
import type { SealedValue } from "../crypto/sealed";
import { OTHER_RECOVERY_KEY } from "./snapshot";
import { RETIRED_KEY, TEST_KEY, testHeader, testSnapshot } from "../testing/backupSnapshots";

const BLOB = new Uint8Array(116).fill(5);
const GOLDEN_IV = new Uint8Array(12).fill(3);

function archiveBytes(keyId = TEST_KEY.id, key = TEST_KEY): Uint8Array {
  const head = encodeArchiveHead(testHeader(keyId), sealLibrarySnapshot(testSnapshot(keyId), key));
  return concatBytes(head, BLOB);
}

function sourceOf(bytes: Uint8Array, reads: [number, number][] = []): ArchiveSource {
  return {
    size: bytes.length,
    read: (offset, length) => {
      reads.push([offset, length]);
      return bytes.slice(offset, offset + length);
    },
  };
}

function patched(bytes: Uint8Array, at: number, write: (view: DataView) => void): Uint8Array {
  const copy = bytes.slice();
  write(new DataView(copy.buffer, at));
  return copy;
}

describe("archive container", () => {
  it("tells an archive by its first eight bytes", () => {
    expect(isBackupArchive(utf8Bytes("TARNOARC"))).toBe(true);
    expect(isBackupArchive(utf8Bytes("TARNOAR"))).toBe(false);
    expect(isBackupArchive(utf8Bytes('{"format":1}'))).toBe(false);
  });

  it("places blobs one after another from the end of the manifest", () => {
    const located = locateArchiveBlobs(24 + 300 + 5_000, [
      { id: "a", size: 100, sha256: "x" },
      { id: "b", size: 200, sha256: "y" },
    ]);
    expect(located.map((b) => b.offset)).toEqual([5_324, 5_424]);
    const last = located[1]!;
    expect(last.offset + last.size).toBe(5_624);
  });

  it("opens what it writes, and only at exactly the expected length", async () => {
    const bytes = archiveBytes();
    const opened = await openBackupArchive(sourceOf(bytes), [TEST_KEY]);
    expect(opened.group).toBe(TEST_KEY);
    expect(opened.manifest.clips).toHaveLength(2);
    expect(opened.blobs.get(testSnapshot().blobs[0]!.id)?.offset).toBe(bytes.length - BLOB.length);
    for (const wrong of [
      bytes.subarray(0, bytes.length - 1),
      concatBytes(bytes, new Uint8Array(1)),
    ]) {
      await expect(openBackupArchive(sourceOf(wrong), TEST_KEY)).rejects.toThrow(ARCHIVE_DAMAGED);
    }
  });

  it.each([
    ["a source shorter than the fixed part", (b: Uint8Array) => b.subarray(0, 15), ARCHIVE_DAMAGED],
    [
      "a wrong magic",
      (b: Uint8Array) => patched(b, 0, (v) => v.setUint8(0, 0x41)),
      ARCHIVE_DAMAGED,
    ],
    ["version 2", (b: Uint8Array) => patched(b, 8, (v) => v.setUint32(0, 2)), ARCHIVE_NEWER],
    ["version 4", (b: Uint8Array) => patched(b, 8, (v) => v.setUint32(0, 4)), ARCHIVE_NEWER],
    [
      "a header that is not UTF-8",
      (b: Uint8Array) => patched(b, 16, (v) => v.setUint8(1, 0xff)),
      ARCHIVE_DAMAGED,
    ],
    ["a short read", (b: Uint8Array) => b, ARCHIVE_DAMAGED],
  ])("refuses %s", async (name, change, message) => {
    const bytes = change(archiveBytes());
    const source = sourceOf(bytes);
    if (name === "a short read") source.read = (o, l) => bytes.slice(o, o + Math.max(0, l - 1));
    await expect(openBackupArchive(source, TEST_KEY)).rejects.toThrow(message);
  });

  it("reads a header of 65,536 bytes and refuses 65,537 without reading it", async () => {
    const header = { ...testHeader(), pad: "" };
    header.pad = "x".repeat(65_536 - JSON.stringify(header).length);
    const seal = sealLibrarySnapshot(testSnapshot(), TEST_KEY);
    const full = concatBytes(encodeArchiveHead(header, seal), BLOB);
    await expect(openBackupArchive(sourceOf(full), TEST_KEY)).resolves.toBeTruthy();
    const longer = { ...header, pad: `${header.pad}x` };
    expect(() => encodeArchiveHead(longer, seal)).toThrow(HEADER_TOO_LARGE);

    const reads: [number, number][] = [];
    const over = patched(full, 12, (v) => v.setUint32(0, 65_537));
    await expect(openBackupArchive(sourceOf(over, reads), TEST_KEY)).rejects.toThrow(
      ARCHIVE_DAMAGED,
    );
    expect(reads).toEqual([[0, 16]]);
  });

  it("refuses a manifest length of 0 or above the limit", async () => {
    const bytes = archiveBytes();
    const h = new DataView(bytes.buffer).getUint32(12);
    for (const m of [0n, 268_435_457n]) {
      const changed = patched(bytes, 16 + h, (v) => v.setBigUint64(0, m));
      await expect(openBackupArchive(sourceOf(changed), TEST_KEY)).rejects.toThrow(ARCHIVE_DAMAGED);
    }
  });

  it("opens a manifest sealed under a retired key with that key", async () => {
    const bytes = archiveBytes(RETIRED_KEY.id, RETIRED_KEY);
    const opened = await openBackupArchive(sourceOf(bytes), [TEST_KEY, RETIRED_KEY]);
    expect(opened.group).toBe(RETIRED_KEY);
    await expect(openBackupArchive(sourceOf(bytes), [TEST_KEY])).rejects.toThrow(
      BACKUP_AUTH_FAILED,
    );
  });

  it("tells a wrong key from a snapshot of another key", async () => {
    const wrongKey = { ...RETIRED_KEY, id: TEST_KEY.id };
    await expect(openBackupArchive(sourceOf(archiveBytes()), wrongKey)).rejects.toThrow(
      BACKUP_AUTH_FAILED,
    );
    // Sealed under the current key but naming the retired one inside.
    const head = encodeArchiveHead(
      testHeader(),
      sealLibrarySnapshot(testSnapshot(RETIRED_KEY.id), TEST_KEY),
    );
    await expect(openBackupArchive(sourceOf(concatBytes(head, BLOB)), TEST_KEY)).rejects.toThrow(
      OTHER_RECOVERY_KEY,
    );
  });

  it("opens the golden archive and writes its bytes again given the same IV", async () => {
    const golden = new Uint8Array(readFileSync(new URL("fixtures/golden.tarno", import.meta.url)));
    const opened = await openBackupArchive(sourceOf(golden), TEST_KEY);
    expect(opened.manifest.clips.map((c) => c.id)).toEqual(["clip-1", "clip-2"]);
    const again = concatBytes(
      encodeArchiveHead(
        testHeader(),
        sealLibrarySnapshot(testSnapshot(), TEST_KEY, { iv: GOLDEN_IV }),
      ),
      BLOB,
    );
    expect(again).toEqual(golden);
  });

  it.each([
    ["base64 texts", { iv: "AAEC", ciphertext: "q83v+/8=", keyId: "k-current1" }],
    ["texts that need escapes", { iv: 'a"b', ciphertext: "line\nbreak\\", keyId: "k-ü€😀" }],
    ["no key id", { iv: "AAEC", ciphertext: "q83v" } as unknown as SealedValue],
  ])("writes the manifest as the JSON text of the sealed value: %s", (_, sealed) => {
    const head = encodeArchiveHead(testHeader(), sealed as SealedValue);
    const h = new DataView(head.buffer).getUint32(12);
    const manifest = utf8Bytes(
      JSON.stringify({ iv: sealed.iv, ciphertext: sealed.ciphertext, keyId: sealed.keyId }),
    );
    expect(Number(new DataView(head.buffer).getBigUint64(16 + h))).toBe(manifest.length);
    expect(head.subarray(24 + h)).toEqual(manifest);
  });
});
