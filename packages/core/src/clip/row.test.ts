import { describe, expect, it } from "vitest";
import { makeClip, testGroup, testSealer } from "../testing/fakes";
import { CLIP_COLUMNS, clipFromRow, clipToRow, type ClipRow } from "./row";
import { CLIP_KEYS } from "./types";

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

function rowOf(clip = full): ClipRow {
  const row = clipToRow(clip, testSealer, testGroup);
  if (!row.ok) throw new Error(row.error);
  return row.value;
}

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
    const bare = rowOf(makeClip());
    expect(bare).toMatchObject({
      expires_at: null,
      deleted_at: null,
      blob: null,
      html: null,
      members: "{}",
    });
  });

  it("reads back the same clip, resealed, with keys in record order", () => {
    const back = clipFromRow(rowOf(), testSealer, testGroup);
    expect(back).toEqual({ ok: true, value: full });
    if (back.ok) expect(Object.keys(back.value)).toEqual(CLIP_KEYS.filter((k) => k in full));
    const bare = clipFromRow(rowOf(makeClip()), testSealer, testGroup);
    expect(bare.ok && "html" in bare.value).toBe(false);
  });

  it("fails to write a clip sealed under another key", () => {
    expect(clipToRow(full, testSealer, { id: "group-2" })).toEqual({
      ok: false,
      error: "clip encrypted under key group-1, have group-2",
    });
  });

  it.each([
    [{ type: "note" }, 'type "note" is not a clip type'],
    [{ meta: "{" }, "meta is not valid JSON"],
    [{ meta: "[]" }, "meta must be a JSON object"],
    [{ meta: '{"copyCount":"2"}' }, "meta.copyCount must be a number"],
    [{ pinned: 2 }, "pinned must be 0 or 1"],
    [{ collection_ids: "[1]" }, "collection_ids must be a JSON list of texts"],
    [{ fields_clock: "{}" }, "fields_clock must be a clock {counter, deviceId}"],
    [
      { members: '{"c1":{"present":true}}' },
      "members.c1.clock must be a clock {counter, deviceId}",
    ],
    [{ blob: '{"id":"x"}' }, "blob must be {id, keyId, iv, bytes, mime}"],
    [{ created_at: null }, "created_at must be text"],
  ])("refuses a row with %j", (override, message) => {
    const result = clipFromRow({ ...rowOf(), ...override }, testSealer, testGroup);
    expect(result).toEqual({ ok: false, error: `Clip row "${full.id}" is invalid: ${message}.` });
  });

  it("refuses a row without an id", () => {
    const result = clipFromRow({ ...rowOf(), id: "" }, testSealer, testGroup);
    expect(result).toEqual({
      ok: false,
      error: 'Clip row "" is invalid: id must be a non-empty text.',
    });
  });
});
