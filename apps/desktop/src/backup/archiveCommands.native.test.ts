// The archive commands of the real core through the bridge harness: an archive written from the
// library's blob store opens through ranged reads and gives its picture back, byte for byte.
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  encodeArchiveHead,
  isBackupArchive,
  openBackupArchive,
  sealLibrarySnapshot,
  type LibrarySnapshot,
} from "@tarno/core/backup";
import { concatBytes } from "@tarno/core/crypto";
import { TEST_KEY, testHeader, testSnapshot } from "@tarno/core/testing";
import { invokeRaw, setTransport } from "../bridge";
import { harnessTransport, type HarnessTransport } from "../test/harnessTransport";
import {
  backupBlobDigests,
  createStagedArchive,
  discardStagedArchive,
  importArchiveFile,
  restoreArchiveBlobs,
  saveStagedArchive,
  stagedArchiveSource,
} from "./archiveCommands";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

let transport: HarnessTransport;

beforeAll(() => {
  transport = harnessTransport();
  window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
  setTransport(transport);
});

afterAll(() => {
  delete window.__TARNO_SHELL__;
  setTransport(null);
  transport.close();
});

const picture = new Uint8Array(116).map((_, i) => (i * 7) & 0xff);
const pictureId = createHash("sha256").update("the picture's plaintext").digest("hex");

function snapshotFor(blob: { size: number; sha256: string }): LibrarySnapshot {
  const snapshot = testSnapshot();
  const image = snapshot.clips[1] as { blob: { id: string } };
  image.blob.id = pictureId;
  snapshot.blobs = [{ id: pictureId, ...blob }];
  return snapshot;
}

describe("archive commands on the real core", () => {
  it("writes, opens, imports and restores an archive", async () => {
    await invokeRaw("blob_put", picture, { "tarno-blob-id": pictureId });
    const missing = "e".repeat(64);
    const digests = await backupBlobDigests([pictureId, missing, pictureId]);
    const digest = { size: 116, sha256: createHash("sha256").update(picture).digest("hex") };
    expect(digests).toEqual([digest, null, digest]);

    const snapshot = snapshotFor(digest);
    const head = encodeArchiveHead(testHeader(), sealLibrarySnapshot(snapshot, TEST_KEY));
    const staged = await createStagedArchive(head, snapshot.blobs);
    expect(staged.size).toBe(head.length + 116);
    const opened = await openBackupArchive(stagedArchiveSource(staged), TEST_KEY);
    const located = [...opened.blobs.values()];
    expect(located).toEqual([{ id: pictureId, ...digest, offset: head.length }]);

    // The same file again through an import in slices, as a picked file arrives.
    const file = concatBytes(head, picture);
    const imported = await importArchiveFile({
      size: file.length,
      slice: (start, end) => ({
        arrayBuffer: () => Promise.resolve(file.slice(start, end).buffer),
      }),
    });
    expect(imported.size).toBe(file.length);

    expect(await restoreArchiveBlobs(imported.name, located)).toEqual({ written: 0, present: 1 });
    await invokeNative("blob_delete", { id: pictureId }, NO_PREVIEW);
    expect(await restoreArchiveBlobs(imported.name, located)).toEqual({ written: 1, present: 0 });
    const back = await invokeNative<ArrayBuffer>("blob_get", { id: pictureId }, NO_PREVIEW);
    expect(new Uint8Array(back)).toEqual(picture);

    await discardStagedArchive(staged.name);
    await discardStagedArchive(imported.name);
    await expect(stagedArchiveSource(staged).read(0, 16)).rejects.toThrow(
      "Unable to open the backup: No such file or directory",
    );
  });

  it("refuses an import slice that does not name its staged file", async () => {
    await expect(invokeRaw("backup_archive_import_append", new Uint8Array(1))).rejects.toThrow(
      "backup_archive_import_append needs a tarno-archive header",
    );
  });

  it("refuses a blob that changed since its digest", async () => {
    const snapshot = snapshotFor({ size: 116, sha256: "0".repeat(64) });
    const head = encodeArchiveHead(testHeader(), sealLibrarySnapshot(snapshot, TEST_KEY));
    await expect(createStagedArchive(head, snapshot.blobs)).rejects.toThrow(
      "A picture changed while the backup was made. Try again.",
    );
  });
});

describe("saving into a Downloads folder that is not there", () => {
  it("says so, keeps the staged archive and leaves what is at that path alone", async () => {
    const folder = mkdtempSync(join(tmpdir(), "tarno-downloads-"));
    const notAFolder = join(folder, "Downloads");
    writeFileSync(notAFolder, "a file of the user's");
    const other = harnessTransport({ downloads: notAFolder });
    setTransport(other);
    try {
      const head = encodeArchiveHead(testHeader(), sealLibrarySnapshot(testSnapshot(), TEST_KEY));
      const staged = await createStagedArchive(head, []);
      await expect(
        saveStagedArchive(staged.name, "tarno-backup-2025-03-07-09-05-41.tarno"),
      ).rejects.toThrow("The Downloads folder is unavailable.");
      expect(isBackupArchive(await stagedArchiveSource(staged).read(0, 8))).toBe(true);
      expect(readFileSync(notAFolder, "utf8")).toBe("a file of the user's");
      await discardStagedArchive(staged.name);
    } finally {
      setTransport(transport);
      other.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });
});
