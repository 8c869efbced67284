// Writing and exporting a backup against the real core through the bridge harness: what is left
// out and why, re-sealing under the current key, and saved names that never replace a file.
import { createHash } from "node:crypto";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { exportFileName, openBackupArchive } from "@tarno/core/backup";
import type { Clip } from "@tarno/core/clip";
import { openText, sealText, type GroupKey, type SealedValue } from "@tarno/core/crypto";
import { makeClip, RETIRED_KEY, TEST_KEY } from "@tarno/core/testing";
import { invokeRaw, setTransport } from "../bridge";
import { harnessTransport, type HarnessTransport } from "../test/harnessTransport";
import { discardStagedArchive, stagedArchiveSource } from "./archiveCommands";
import { exportToFile, writeArchive, type BackupSource } from "./writeArchive";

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

const NOW = "2025-03-07T09:05:41.000Z";
const STRANGER: GroupKey = { id: "k-stranger1", key: TEST_KEY.key };
const pictureId = createHash("sha256").update("png plaintext").digest("hex");
const missingId = "9".repeat(64);

function clip(id: string, text: string, key: GroupKey, fields: Partial<Clip> = {}): Clip {
  return makeClip({ id, text, content: sealText(key, text), ...fields });
}

const blobRef = (id: string) => ({
  id,
  keyId: TEST_KEY.id,
  iv: "AAAAAAAAAAAAAAAA",
  bytes: 64,
  mime: "image/png",
});

const library: Clip[] = [
  clip("t1", "current key", TEST_KEY),
  clip("t2", "retired key", RETIRED_KEY),
  clip("t3", "unknown key", STRANGER),
  clip("s1", "secret", TEST_KEY, { sensitive: true }),
  clip("i1", "picture", TEST_KEY, { type: "image", blob: blobRef(pictureId) }),
  clip("f1", "file gone", TEST_KEY, { type: "file", blob: blobRef(missingId) }),
  clip("d1", "trashed", TEST_KEY, { deletedAt: NOW }),
];

const source: BackupSource = {
  listClips: () => Promise.resolve(library),
  listCollections: () => Promise.resolve([]),
  listDevices: () => Promise.resolve([{ name: "Desk", isCurrent: true }]),
  groups: () => [TEST_KEY, RETIRED_KEY],
  publicKey: () => "public-key-text",
  settings: () => ({ pinnedOrder: ["t1"] }),
  now: () => NOW,
};

describe("writing a backup", () => {
  it("keeps what it can read, re-sealed under the current key", async () => {
    await invokeRaw("blob_put", new Uint8Array(64).fill(4), { "tarno-blob-id": pictureId });
    const written = await writeArchive(source, { pictures: true });
    expect(written.result).toMatchObject({
      clips: 3,
      pictures: 1,
      skippedSensitive: 1,
      skippedPictures: 1,
      skippedUnreadable: 1,
    });
    expect(written.header).toMatchObject({ deviceName: "Desk", clips: 3, pictures: 1 });
    expect(written.header.deviceId).toMatch(/^[0-9a-f]{16}$/);

    const opened = await openBackupArchive(stagedArchiveSource(written.archive), TEST_KEY);
    const texts = opened.manifest.clips.map((c) => openText(TEST_KEY, c.content as SealedValue));
    expect(texts).toEqual(["current key", "retired key", "picture"]);
    expect([...opened.blobs.keys()]).toEqual([pictureId]);
    expect(opened.manifest.librarySettings.pinnedOrder).toEqual(["t1"]);
    await discardStagedArchive(written.archive.name);
  });

  it("leaves pictures out when asked", async () => {
    const written = await writeArchive(source, { pictures: false });
    expect(written.result).toMatchObject({ clips: 2, pictures: 0, skippedPictures: 2 });
    const opened = await openBackupArchive(stagedArchiveSource(written.archive), TEST_KEY);
    expect(opened.blobs.size).toBe(0);
    await discardStagedArchive(written.archive.name);
  });

  it("saves two exports of one second under two names", async () => {
    const empty = { ...source, listClips: () => Promise.resolve([]) };
    const phases: string[] = [];
    const first = await exportToFile(empty, { pictures: true }, { onPhase: (p) => phases.push(p) });
    const second = await exportToFile(empty, { pictures: true });
    expect(phases).toEqual(["preparing", "saving"]);
    expect(first.clips).toBe(0);
    const name = exportFileName(NOW);
    expect(first.path!.endsWith(`/Downloads/${name}`)).toBe(true);
    expect(second.path!.endsWith(`/Downloads/${name.replace(".tarno", "-2.tarno")}`)).toBe(true);
  });
});
