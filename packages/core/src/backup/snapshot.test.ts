import { describe, expect, it } from "vitest";
import { settingsDefaults } from "../shared/settings";
import {
  isOutsideRetention,
  isValidBackupClip,
  libraryUsage,
  mergeLibrarySettings,
  validateLibrarySnapshot,
  type LibrarySnapshot,
} from "./snapshot";
import { BLOB_ID, RETIRED_KEY, TEST_KEY, testClip, testSnapshot } from "../testing/backupSnapshots";

type Json = Record<string, unknown>;
const clip = (s: LibrarySnapshot, i: number) => s.clips[i] as Json;
const invalid = (label: string) => `The backup contains an invalid ${label}.`;

describe("validateLibrarySnapshot", () => {
  it("accepts a whole snapshot and fills what may be left out", () => {
    const snapshot = testSnapshot();
    delete snapshot.librarySettings;
    delete snapshot.skippedPictures;
    const valid = validateLibrarySnapshot(snapshot, TEST_KEY.id);
    expect(valid.librarySettings).toEqual({ savedSearches: [], savedPrompts: [], pinnedOrder: [] });
    expect(valid.skippedPictures).toBe(0);
    expect(validateLibrarySnapshot(testSnapshot(RETIRED_KEY.id), RETIRED_KEY.id).groupKeyId).toBe(
      RETIRED_KEY.id,
    );
  });

  const cases: [string, (s: LibrarySnapshot) => void, string][] = [
    [
      "another kind",
      (s) => Object.assign(s, { clips: null, kind: 1 }),
      "This file is not a Tarno backup archive.",
    ],
    [
      "another group key",
      (s) => (s.groupKeyId = RETIRED_KEY.id),
      "This backup belongs to another recovery key.",
    ],
    ["100,001 clips", (s) => (s.clips = new Array<Json>(100_001).fill({})), invalid("clip list")],
    [
      "a clip without preview",
      (s) => delete clip(s, 0).preview,
      invalid("clip at index 0.preview"),
    ],
    [
      "a ciphertext of 15 bytes",
      (s) => ((clip(s, 1).content as Json).ciphertext = "AAAAAAAAAAAAAAAAAAAA"),
      invalid("clip at index 1.content.ciphertext size"),
    ],
    [
      "an iv of 16 bytes",
      (s) => ((clip(s, 0).content as Json).iv = "AAAAAAAAAAAAAAAAAAAAAA=="),
      invalid("clip at index 0.content.iv"),
    ],
    ["a bad hash", (s) => (clip(s, 0).hash = "sha256:xyz"), invalid("clip at index 0.hash")],
    [
      "a member clock",
      (s) => (((clip(s, 0).members as Json).c1 as Json).clock = {}),
      invalid("clip at index 0.members.c1.clock.counter"),
    ],
    [
      "a collection id twice",
      (s) => (clip(s, 0).collectionIds = ["c1", "c1"]),
      invalid("clip at index 0.collectionIds duplicate id"),
    ],
    ["two clips of one id", (s) => (clip(s, 1).id = "clip-1"), invalid("duplicate clip id")],
    [
      "an upper-case picture digest",
      (s) => (s.blobs[0]!.sha256 = "CD".repeat(32)),
      invalid("picture at index 0.sha256"),
    ],
    ["a picture of 15 bytes", (s) => (s.blobs[0]!.size = 15), invalid("picture at index 0.size")],
    [
      "a picture of 8,388,641 bytes",
      (s) => (s.blobs[0]!.size = 8_388_641),
      invalid("picture at index 0.size"),
    ],
    [
      "an unreferenced picture",
      (s) => (s.blobs[0]!.id = "ef".repeat(32)),
      invalid(`unreferenced picture ${"ef".repeat(32)}`),
    ],
    [
      "an upper-case picture id spelled otherwise in the clip",
      (s) => (s.blobs[0]!.id = BLOB_ID.toUpperCase()),
      invalid(`unreferenced picture ${BLOB_ID.toUpperCase()}`),
    ],
    [
      "a collection without a name",
      (s) => ((s.collections[0] as Json).name = ""),
      invalid("collection at index 0.name"),
    ],
    [
      "a saved search ordered -5",
      (s) => (s.librarySettings!.savedSearches[0]!.order = -5),
      invalid("saved search at index 0.order"),
    ],
    [
      "a saved search without device filter",
      (s) => delete (s.librarySettings!.savedSearches[0]!.filters as Json).device,
      invalid("saved search at index 0.filters"),
    ],
    [
      "settings without pinned order",
      (s) => delete (s.librarySettings as unknown as Partial<Json>).pinnedOrder,
      invalid("pinned order"),
    ],
    [
      "a backup device without name",
      (s) => (s.backupDevice = { id: "x", name: "" }),
      invalid("backup device name"),
    ],
    ["skipped pictures of -1", (s) => (s.skippedPictures = -1), invalid("skipped picture count")],
  ];
  it.each(cases)("refuses %s", (_name, change, message) => {
    const snapshot = testSnapshot();
    change(snapshot);
    expect(() => validateLibrarySnapshot(snapshot, TEST_KEY.id)).toThrow(message);
  });

  const passes: [string, (s: LibrarySnapshot) => void][] = [
    ["an empty preview", (s) => (clip(s, 0).preview = "")],
    ["a picture of 16 bytes", (s) => (s.blobs[0]!.size = 16)],
    ["a picture size at the top", (s) => (s.blobs[0]!.size = 8_388_640)],
    [
      "an upper-case picture id spelled the same in its clip",
      (s) => {
        s.blobs[0]!.id = BLOB_ID.toUpperCase();
        (clip(s, 1).blob as Json).id = BLOB_ID.toUpperCase();
      },
    ],
    ["a clip naming a picture the list lacks", (s) => (s.blobs = [])],
    ["a collection ordered -5", (s) => ((s.collections[0] as Json).order = -5)],
  ];
  it.each(passes)("accepts %s", (_name, change) => {
    const snapshot = testSnapshot();
    change(snapshot);
    expect(() => validateLibrarySnapshot(snapshot, TEST_KEY.id)).not.toThrow();
  });

  it("takes 100,000 clips", () => {
    const snapshot = testSnapshot();
    snapshot.blobs = [];
    snapshot.librarySettings!.pinnedOrder = [];
    snapshot.clips = Array.from({ length: 100_000 }, (_, i) => testClip(`c${i}`));
    expect(validateLibrarySnapshot(snapshot, TEST_KEY.id).clips).toHaveLength(100_000);
  });

  it("reduces picture entries and keeps other keys of clips", () => {
    const snapshot = testSnapshot();
    Object.assign(snapshot.blobs[0]!, { note: "dropped" });
    clip(snapshot, 0).extra = "kept";
    const valid = validateLibrarySnapshot(snapshot, TEST_KEY.id);
    expect(Object.keys(valid.blobs[0]!)).toEqual(["id", "size", "sha256"]);
    expect(valid.clips[0]!.extra).toBe("kept");
  });
});

describe("rules of a restore", () => {
  it("checks a single clip without throwing", () => {
    expect(isValidBackupClip(testClip("a"))).toBe(true);
    expect(isValidBackupClip({ ...testClip("a"), type: "movie" })).toBe(false);
    expect(isValidBackupClip(null)).toBe(false);
  });

  it("adds the backup's library settings after the current ones", () => {
    const search = (id: string, name = id) => ({ id, name });
    const merged = mergeLibrarySettings(
      { savedSearches: [search("B"), search("C")], pinnedOrder: ["x"] },
      {
        savedSearches: [search("A"), search("B", "other"), search("A", "second")],
        savedPrompts: [],
        pinnedOrder: ["y", "x"],
      },
    );
    expect(merged.savedSearches).toEqual([search("B"), search("C"), search("A")]);
    expect(merged.pinnedOrder).toEqual(["x", "y"]);
    expect(merged.retentionDays).toBe(settingsDefaults().retentionDays);
  });

  it("finds clips the history limit would remove at once", () => {
    const now = Date.parse("2025-04-06T00:00:00.000Z");
    const at = (ms: number) => new Date(now - ms).toISOString();
    const days30 = 30 * 86_400_000;
    expect(isOutsideRetention({ createdAt: at(days30 + 1) }, 30, now)).toBe(true);
    expect(isOutsideRetention({ createdAt: at(days30) }, 30, now)).toBe(false);
    expect(isOutsideRetention({ createdAt: at(days30 * 9), pinned: true }, 30, now)).toBe(false);
    expect(isOutsideRetention({ createdAt: at(days30 * 9) }, 0, now)).toBe(false);
    expect(isOutsideRetention({ createdAt: "not a date" }, 30, now)).toBe(false);
  });

  it("sums usage by type from blob sizes or the stored content", () => {
    const content = { iv: "a", ciphertext: "b", keyId: "k" };
    const usage = libraryUsage([
      { type: "image", content, blob: { bytes: 1_000 } },
      { type: "text", content },
      { type: "text", content },
    ]);
    const textBytes = JSON.stringify(content).length;
    expect(usage.byType).toEqual({
      image: { clips: 1, bytes: 1_000 },
      text: { clips: 2, bytes: 2 * textBytes },
    });
    expect(usage.totalBytes).toBe(1_000 + 2 * textBytes);
  });
});
