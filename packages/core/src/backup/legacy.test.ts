import { describe, expect, it } from "vitest";
import { sealText } from "../crypto/sealed";
import { BACKUP_AUTH_FAILED } from "./archive";
import {
  expandedSize,
  openEncryptedBackup,
  parseEncryptedBackup,
  validateLegacyPayload,
  type LegacyPayload,
} from "./legacy";
import { RETIRED_KEY, TEST_KEY } from "../testing/backupSnapshots";

type Json = Record<string, unknown>;
const invalid = (label: string) => `The backup contains an invalid ${label}.`;

function payload(): Json & { clips: Json[]; collections: Json[] } {
  return {
    version: 2,
    exportedAt: "2024-11-02T10:00:00Z",
    collections: [{ id: "c1", name: "", icon: "x", color: "#000", order: -3, extra: 1 }],
    clips: [
      {
        id: "a",
        type: "text",
        content: "hello",
        title: null,
        preview: "hello",
        createdAt: "2024-11-01T10:00:00Z",
        collectionIds: ["c1"],
        source: "kept",
      },
    ],
  };
}

describe("validateLegacyPayload", () => {
  it("keeps clips whole and collections reduced", () => {
    const valid: LegacyPayload = validateLegacyPayload(payload());
    expect(valid.collections).toEqual([
      { id: "c1", name: "", icon: "x", color: "#000", order: -3 },
    ]);
    expect(valid.clips[0]!.source).toBe("kept");
  });

  const clip = (p: Json & { clips: Json[] }) => p.clips[0]!;
  const cases: [string, (p: ReturnType<typeof payload>) => void, string][] = [
    ["version 3", (p) => (p.version = 3), "Unsupported backup version (3)."],
    ["no version", (p) => delete p.version, "Unsupported backup version (unknown)."],
    ["an export date that is no date", (p) => (p.exportedAt = "soon"), invalid("export date")],
    ["a clip list that is no list", (p) => (p.clips = {} as never), invalid("clip list")],
    ["an unknown type", (p) => (clip(p).type = "movie"), invalid("clip at index 0.type")],
    [
      "content of 8,388,608 wide characters",
      (p) => (clip(p).content = "é".repeat(8_388_608)),
      invalid("clip at index 0.content size"),
    ],
    [
      "a collection the payload lacks",
      (p) => (clip(p).collectionIds = ["c9"]),
      invalid("clip at index 0 membership id"),
    ],
    [
      "a collection named twice",
      (p) => (clip(p).collectionIds = ["c1", "c1"]),
      invalid("clip at index 0.collectionIds duplicate id"),
    ],
    [
      "two collections of one id",
      (p) => p.collections.push({ ...p.collections[0] }),
      invalid("duplicate collection id"),
    ],
    ["an empty clip id", (p) => (clip(p).id = ""), invalid("clip at index 0.id")],
    [
      "a backup device without id",
      (p) => (p.backupDevice = { name: "x" }),
      invalid("backup device id"),
    ],
    [
      "a saved search dated yesterday",
      (p) =>
        (p.savedSearches = [
          {
            id: "s",
            name: "",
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
        ]),
      invalid("saved search at index 0.filters.date"),
    ],
    [
      "a saved search without flags",
      (p) =>
        (p.savedSearches = [
          {
            id: "s",
            name: "",
            query: "",
            filters: { date: "any", sensitive: "any", device: "", app: "" },
          },
        ]),
      invalid("saved search at index 0.filters"),
    ],
    [
      "strings past the expanded size",
      (p) => (clip(p).meta = { parts: new Array<string>(1_000).fill("x".repeat(178_957)) }),
      invalid("expanded size"),
    ],
  ];
  it.each(cases)("refuses %s", (_name, change, message) => {
    const p = payload();
    change(p);
    expect(() => validateLegacyPayload(p)).toThrow(message);
  });

  const passes: [string, (p: ReturnType<typeof payload>) => void, (v: LegacyPayload) => void][] = [
    [
      "an image that is a file path, content dropped",
      (p) => Object.assign(clip(p), { type: "image", content: "C:\\a.png" }),
      (v) => expect(v.clips[0]!.content).toBeNull(),
    ],
    [
      "a text clip of null content",
      (p) => (clip(p).content = null),
      (v) => expect(v.clips[0]!.content).toBeNull(),
    ],
    [
      "content of 8,388,608 ASCII characters",
      (p) => (clip(p).content = "a".repeat(8_388_608)),
      (v) => expect(v.clips[0]!.content).toHaveLength(8_388_608),
    ],
    [
      "a saved search ordered -5",
      (p) =>
        (p.savedSearches = [
          {
            id: "s",
            name: "",
            query: "",
            order: -5,
            filters: {
              date: "any",
              sensitive: "no",
              device: "",
              app: "",
              expiring: true,
              unsynced: false,
              collection: null,
            },
          },
        ]),
      (v) => expect(v.savedSearches).toHaveLength(1),
    ],
  ];
  it.each(passes)("accepts %s", (_name, change, check) => {
    const p = payload();
    change(p);
    check(validateLegacyPayload(p));
  });
});

describe("expandedSize", () => {
  it("counts three per code unit and sixteen per number, a shared object once", () => {
    const shared = { ab: "xyz" };
    expect(expandedSize({ a: shared, b: shared, n: [1, true, null] })).toBe(
      3 + 3 + 6 + 9 + 3 + 16 + 16,
    );
  });

  it("walks deep nesting without recursion", () => {
    let deep: unknown = "x";
    for (let i = 0; i < 200_000; i++) deep = [deep];
    expect(expandedSize(deep)).toBe(3);
  });
});

describe("encrypted envelope", () => {
  const envelope = (version: number, key = TEST_KEY) =>
    JSON.stringify({
      format: "tarno-encrypted-backup",
      version,
      payload: sealText(key, JSON.stringify(payload())),
    });

  it("opens under its key only", () => {
    expect((openEncryptedBackup(envelope(1), TEST_KEY) as Json).version).toBe(2);
    expect(() => openEncryptedBackup(envelope(1, RETIRED_KEY), TEST_KEY)).toThrow(
      BACKUP_AUTH_FAILED,
    );
  });

  it.each([
    ["not json", "{", "Backup is not valid JSON."],
    ["version 2", envelope(2), "Unsupported or invalid encrypted backup."],
    [
      "no payload",
      JSON.stringify({ format: "tarno-encrypted-backup", version: 1 }),
      "Unsupported or invalid encrypted backup.",
    ],
  ])("refuses %s", (_name, text, message) => {
    expect(() => parseEncryptedBackup(text)).toThrow(message);
  });
});
