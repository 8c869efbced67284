// Records, versions and vectors: the vector rules, the record merge with its text recovery,
// the comparisons the replica writes by, and the size estimate.
import { describe, expect, it } from "vitest";
import { contentHash } from "../clip/hash";
import { CLIP_TYPES } from "../clip/types";
import { generateGroupKey } from "../crypto/keys";
import { openText } from "../crypto/sealed";
import { makeClipRecord } from "../testing/fakes";
import {
  changeSummary,
  covers,
  fromClipRecord,
  held,
  mergeRecords,
  missingRanges,
  recordSize,
  sameRecord,
  toClipRecord,
  utf8Length,
  vectorMax,
  versionsByRecord,
  type ClipRecord,
  type SyncRecord,
} from "./records";

const clipOf = (clip: ClipRecord, versions = {}): SyncRecord => ({
  kind: "clip",
  id: clip.id,
  versions,
  clip,
});

describe("vectors", () => {
  it.each([
    [{ A: 5, B: 2 }, { A: 5, B: 1, C: 9 }, [{ origin: "B", after: 1, upTo: 2 }]],
    [
      { A: 5, B: 2 },
      {},
      [
        { origin: "A", after: 0, upTo: 5 },
        { origin: "B", after: 0, upTo: 2 },
      ],
    ],
    [{ A: 1 }, { A: 3 }, []],
  ])("missingRanges(%o, %o)", (a, b, ranges) => {
    expect(missingRanges(a, b)).toEqual(ranges);
  });

  it.each([
    [{}, { A: 0 }, true],
    [{}, { A: 1 }, false],
    [{ A: 2, B: 1 }, { A: 2 }, true],
  ])("covers(%o, %o) is %s", (a, b, expected) => {
    expect(covers(a, b)).toBe(expected);
  });

  it("reads, raises and groups numbers", () => {
    expect(held({ A: 3 }, "B")).toBe(0);
    expect(held({}, "toString")).toBe(0);
    expect(vectorMax({ A: 3, B: 1 }, { B: 4, C: 2 })).toEqual({ A: 3, B: 4, C: 2 });
    const grouped = versionsByRecord([
      { kind: "clip", id: "x", origin: "A", seq: 3 },
      { kind: "clip", id: "x", origin: "B", seq: 1 },
      { kind: "purge", id: "x", origin: "A", seq: 4 },
    ]);
    expect(Object.fromEntries(grouped)).toEqual({ "clip:x": { A: 3, B: 1 }, "purge:x": { A: 4 } });
  });
});

describe("mergeRecords", () => {
  const body = "the body";
  const hash = contentHash("text", body);

  it("keeps the local body when an empty copy wins the stamps", () => {
    const local = makeClipRecord({ text: body, htmlText: "<b>the body</b>", hash });
    const bare = makeClipRecord({ text: "", hash, fieldsClock: { counter: 9, deviceId: "B" } });
    for (const [a, b] of [
      [clipOf(bare, { B: 4 }), clipOf(local, { A: 2 })],
      [clipOf(local, { A: 2 }), clipOf(bare, { B: 4 })],
    ] as const) {
      const merged = mergeRecords(a, b);
      expect(merged.kind === "clip" && merged.clip).toMatchObject({
        text: body,
        htmlText: "<b>the body</b>",
        fieldsClock: { counter: 9, deviceId: "B" },
      });
      expect(merged.versions).toEqual({ A: 2, B: 4 });
    }
  });

  it.each(CLIP_TYPES)("recovers a body hashed as %s", (type) => {
    const text = "  Some Body 555-0100 https://example.com  ";
    const typed = contentHash(type, text);
    const bare = makeClipRecord({
      text: "",
      hash: typed,
      fieldsClock: { counter: 9, deviceId: "B" },
    });
    const merged = mergeRecords(clipOf(bare), clipOf(makeClipRecord({ text, hash: typed })));
    expect(merged.kind === "clip" && merged.clip.text).toBe(text);
  });

  it("does not take a body that hashes to something else, nor one beside a blob", () => {
    const other = makeClipRecord({ text: "other words", hash });
    const bare = makeClipRecord({ text: "", hash, fieldsClock: { counter: 9, deviceId: "B" } });
    const merged = mergeRecords(clipOf(bare), clipOf(other));
    expect(merged.kind === "clip" && merged.clip.text).toBe("");
    const blob = { id: "b".repeat(64), keyId: "k", iv: "i", bytes: 3, mime: "image/png" };
    const withBlob = mergeRecords(
      clipOf({ ...bare, blob }),
      clipOf(makeClipRecord({ text: body, hash, blob })),
    );
    expect(withBlob.kind === "clip" && withBlob.clip.text).toBe("");
  });

  it("merges purges and collections and refuses mixed kinds", () => {
    const purge: SyncRecord = { kind: "purge", id: "c1", versions: { A: 1 } };
    expect(mergeRecords(purge, { ...purge, versions: { B: 2 } })).toEqual({
      kind: "purge",
      id: "c1",
      versions: { A: 1, B: 2 },
    });
    expect(() => mergeRecords(purge, clipOf(makeClipRecord()))).toThrow(
      "cannot merge purge with clip",
    );
  });
});

describe("sameRecord", () => {
  it("ignores a title-only difference and sees a new text or member", () => {
    const stored = clipOf(makeClipRecord());
    expect(sameRecord(stored, clipOf(makeClipRecord({ title: "other" })))).toBe(true);
    expect(sameRecord(stored, clipOf(makeClipRecord({ text: "new" })))).toBe(false);
    const filed = makeClipRecord({
      members: { X: { present: true, clock: { counter: 2, deviceId: "A" } } },
    });
    expect(sameRecord(stored, clipOf(filed))).toBe(false);
    expect(sameRecord(stored, { kind: "purge", id: "c1", versions: {} })).toBe(false);
  });
});

describe("changeSummary", () => {
  it("names a clip's blob, type and deletion; other kinds only by id", () => {
    const blob = { id: "f".repeat(64), keyId: "k", iv: "i", bytes: 1, mime: "image/png" };
    const clip = makeClipRecord({ type: "image", blob, deletedAt: "2026-02-01T00:00:00.000Z" });
    expect(changeSummary(clipOf(clip))).toEqual({
      kind: "clip",
      id: "c1",
      blobId: blob.id,
      createdAt: clip.createdAt,
      clipType: "image",
      deleted: true,
    });
    expect(changeSummary({ kind: "purge", id: "p", versions: {} })).toEqual({
      kind: "purge",
      id: "p",
    });
  });
});

describe("sizes", () => {
  it.each([
    ["ab", 2],
    ["😀", 4],
    ["\ud83d", 3],
    ["\ud83dx", 4],
    ["é€", 5],
  ])("utf8Length(%j) is %i", (text, length) => {
    expect(utf8Length(text)).toBe(length);
  });

  it("estimates each kind", () => {
    expect(recordSize(clipOf(makeClipRecord({ text: "ab", preview: "ab" })))).toBe(1028);
    const ref = { id: "a", keyId: "k", iv: "i", bytes: 1, mime: "image/png" };
    const thumbs = {
      list: { ref, bytes: new Uint8Array(10) },
      card: { ref, bytes: new Uint8Array(20) },
    };
    const withThumbs = { ...clipOf(makeClipRecord({ text: "", preview: "" })), thumbs };
    expect(recordSize(withThumbs)).toBe(1054);
    expect(recordSize({ kind: "purge", id: "p", versions: {} })).toBe(64);
    const collection = {
      id: "k",
      name: "K",
      icon: "",
      color: "",
      order: 0,
      updatedAt: "",
      clock: { counter: 1, deviceId: "A" },
    };
    expect(recordSize({ kind: "collection", id: "k", versions: {}, collection })).toBe(512);
    expect(
      recordSize({
        kind: "collection",
        id: "k",
        versions: {},
        collection: { ...collection, description: "é" },
      }),
    ).toBe(514);
  });
});

describe("toClipRecord and fromClipRecord", () => {
  it("open and seal the texts under the group key", () => {
    const key = generateGroupKey();
    const record = makeClipRecord({ text: "plain", htmlText: "<i>plain</i>" });
    const clip = fromClipRecord(record, key);
    expect(openText(key, clip.content)).toBe("plain");
    expect(toClipRecord(clip, key)).toEqual(record);
    expect(() => toClipRecord(clip, generateGroupKey())).toThrow(/clip encrypted under key/);
  });
});
