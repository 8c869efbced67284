import { describe, expect, it } from "vitest";
import { CLIP_KEYS } from "../clip/types";
import { makeClip, testGroup, testSealer } from "../testing/fakes";
import {
  CLIP_COLUMNS,
  clipFromRow,
  clipRow,
  InvalidClipRowError,
  invalidClipColumns,
  plainFromStored,
  summaryFromRow,
  syncRecordFromRow,
} from "./clip";

const full = makeClip({
  text: "body",
  html: testSealer.seal(testGroup, "<p>body</p>"),
  meta: { sourceApp: "gedit", copyCount: 2, snippet: { folder: "f" } },
  pinned: true,
  sensitive: true,
  ephemeral: true,
  expiresAt: "2025-03-01T00:00:00.000Z",
  collectionIds: ["c1"],
  deletedAt: "2025-02-01T00:00:00.000Z",
  members: { c1: { present: true, clock: { counter: 3, deviceId: "devA" } } },
  blob: { id: "b".repeat(64), keyId: "group-1", iv: "iv", bytes: 10, mime: "text/plain" },
});

const rowOf = (clip = full, html: string | null = "<p>body</p>") =>
  clipRow(clip, "body", clip.html ? html : null);

describe("clip rows", () => {
  it("stores plain text, JSON columns, 0/1 flags and NULL for absent values", () => {
    const row = rowOf();
    expect(Object.keys(row)).toEqual([...CLIP_COLUMNS]);
    expect(row).toMatchObject({
      content: "body",
      html: "<p>body</p>",
      pinned: 1,
      sensitive: 1,
      ephemeral: 1,
      collection_ids: '["c1"]',
      fields_clock: '{"counter":1,"deviceId":"devA"}',
    });
    expect(rowOf(makeClip())).toMatchObject({
      expires_at: null,
      deleted_at: null,
      blob: null,
      html: null,
      members: "{}",
    });
  });

  it("reads back the same clip, resealed, with keys in record order", () => {
    const back = clipFromRow(rowOf(), testSealer, testGroup);
    expect(back).toEqual(full);
    expect(Object.keys(back)).toEqual(CLIP_KEYS.filter((k) => k in full));
    expect("html" in clipFromRow(rowOf(makeClip()), testSealer, testGroup)).toBe(false);
    expect(syncRecordFromRow(rowOf(), testSealer, testGroup)).toMatchObject({
      text: "body",
      htmlText: "<p>body</p>",
    });
  });

  it("reads a sealed value an older version stored as is, and opens it for sync", () => {
    const old = testSealer.seal(testGroup, "from before");
    const row = clipRow(full, JSON.stringify(old), null);
    expect(clipFromRow(row, testSealer, testGroup).content).toEqual(old);
    expect(syncRecordFromRow(row, testSealer, testGroup).text).toBe("from before");
    expect(() => plainFromStored(JSON.stringify(old), testSealer, { id: "g2", key: "" })).toThrow(
      "clip encrypted under key group-1, have g2",
    );
    expect(() => clipFromRow(rowOf(), testSealer, undefined)).toThrow(
      "Database group key is unavailable.",
    );
  });

  it.each([
    [{ meta: "{" }, ["meta"]],
    [{ meta: "[]" }, ["meta"]],
    [{ collection_ids: "[1]" }, ["collection_ids"]],
    [{ fields_clock: "{}" }, ["fields_clock"]],
    [{ members: '{"c1":{"present":true}}' }, ["members"]],
    [{ blob: '{"id":"x"}' }, ["blob"]],
    [{ meta: null, blob: "[]" }, ["meta", "blob"]],
    // What the checks leave to the readers: a blob without a MIME type is a valid reference.
    [{ blob: '{"id":"x","keyId":"k","iv":"i","bytes":1}' }, []],
  ])("checks a row with %j", (override, columns) => {
    const row = { ...rowOf(), ...override };
    expect(invalidClipColumns(row)).toEqual(columns);
    if (columns.length === 0) return;
    expect(() => summaryFromRow(row)).toThrow(
      new InvalidClipRowError(full.id, columns as string[]),
    );
    expect(() => summaryFromRow(row)).toThrow(`Invalid clip row ${full.id}: ${columns.join(", ")}`);
  });
});
