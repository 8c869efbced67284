import { describe, expect, it } from "vitest";
import {
  backupSummary,
  busyLabel,
  formatSize,
  importContents,
  importSummary,
  savedName,
} from "./texts";

const backup = {
  clips: 1,
  pictures: 0,
  skippedSensitive: 0,
  skippedPictures: 0,
  skippedUnreadable: 0,
  bytes: 500,
};
const imported = {
  imported: 1,
  skipped: 1,
  collections: 0,
  skippedPictures: 0,
  outsideRetention: 0,
};

describe("Backup tab texts", () => {
  it.each([
    [0, "1 KB"],
    [500, "1 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [5 * 1024 * 1024 + 1, "5 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
  ])("writes %i bytes as %s", (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });

  it.each([
    [backup, "1 clip (1 KB)."],
    [
      { ...backup, clips: 1200, pictures: 2, bytes: 3 * 1024 * 1024 },
      "1,200 clips, 2 images among them (3 MB).",
    ],
    [
      { ...backup, skippedSensitive: 2, skippedPictures: 1, skippedUnreadable: 1 },
      "1 clip (1 KB). Left out: 2 sensitive clips, 1 image, 1 clip this computer could not read.",
    ],
  ])("sums up a backup", (result, text) => {
    expect(backupSummary(result, "en-US")).toBe(text);
  });

  it.each([
    [imported, "Imported 1 clip; skipped 1 already here, deleted, or secret."],
    [
      { imported: 2, skipped: 0, collections: 1, skippedPictures: 1, outsideRetention: 2 },
      "Imported 2 clips and 1 collection. 1 image was not in this backup. 2 clips older than Keep history allows were left out; keep history longer, then import again to add them.",
    ],
    [
      { imported: 0, skipped: 0, collections: 0, skippedPictures: 3, outsideRetention: 1 },
      "Imported 0 clips. 3 images were not in this backup. 1 clip older than Keep history allows was left out; keep history longer, then import again to add it.",
    ],
  ])("sums up an import", (result, text) => {
    expect(importSummary(result, "en-US")).toBe(text);
  });

  it("counts an import's contents plainly and names the saved file", () => {
    expect(importContents(1200, 1)).toBe("1200 clips and 1 collection");
    expect(importContents(1, 0)).toBe("1 clip");
    expect(savedName("C:\\Users\\a\\Downloads\\b.tarno")).toBe("b.tarno");
    expect(savedName("/home/a/Downloads/c.tarno")).toBe("c.tarno");
    expect(savedName(undefined)).toBe("the backup");
  });

  it.each([
    ["list", "connecting", "Loading…"],
    ["open", undefined, "Checking…"],
    ["backup", "connecting", "Cancel sign-in"],
    ["backup", "uploading", "Uploading…"],
    ["export", "saving", "Saving…"],
    ["export", "preparing", "Preparing…"],
  ] as const)("labels a running %s in phase %s", (kind, phase, label) => {
    expect(busyLabel(kind, phase)).toBe(label);
  });
});
