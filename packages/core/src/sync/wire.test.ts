// The MessagePack forms peers depend on: number and byte encodings, and the golden bytes of one
// clip record with thumbnails.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { makeClipRecord } from "../testing/fakes";
import type { SyncRecord } from "./records";
import { decodeWire, encodeRecord, encodeWire } from "./wire";

function fixtureBytes(name: string): Uint8Array {
  const hex = readFileSync(new URL(`fixtures/${name}`, import.meta.url), "utf8").replace(/\s/g, "");
  return new Uint8Array(Buffer.from(hex, "hex"));
}

const GOLDEN_CLIP: SyncRecord = {
  kind: "clip",
  id: "0190a0b0-0000-7000-8000-00000000abcd",
  versions: { devAAAAAAAAA: 7, devBBBBBBBBB: 2 },
  clip: makeClipRecord({
    id: "0190a0b0-0000-7000-8000-00000000abcd",
    type: "image",
    text: "",
    preview: "",
    title: "Screenshot",
    meta: { mime: "image/png", bytes: 5_000_000_000, dimensions: "2x2" },
    pinned: true,
    expiresAt: undefined,
    collectionIds: ["X"],
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-02T03:04:05.678Z",
    hash: "sha256:" + "ab".repeat(32),
    fieldsClock: { counter: 12, deviceId: "devAAAAAAAAA" },
    members: { X: { present: true, clock: { counter: 9, deviceId: "devBBBBBBBBB" } } },
    blob: {
      id: "cd".repeat(32),
      keyId: "grpKey00001",
      iv: "AAECAwQFBgcICQoL",
      bytes: 70,
      mime: "image/png",
    },
  }),
  thumbs: {
    list: {
      ref: {
        id: "ef".repeat(32),
        keyId: "grpKey00001",
        iv: "DA0ODxAREhMUFRYX",
        bytes: 20,
        mime: "image/png",
      },
      bytes: Uint8Array.from({ length: 36 }, (_, i) => i),
    },
  },
};

describe("wire encoding", () => {
  it.each([
    ["an integer", 7, 0x07],
    ["a large integer", 2 ** 40, 0xcf],
    ["a negative integer", -3, 0xfd],
    ["a fraction", 1.5, 0xcb],
    ["bytes", new Uint8Array([1, 2]), 0xc4],
    ["a field without value", undefined, 0xc0],
  ])("writes %s with the right first byte", (_name, value, first) => {
    expect(encodeWire(value)[0]).toBe(first);
  });

  it("writes a present-but-empty field as nil and keeps it", () => {
    expect(decodeWire(encodeWire({ a: undefined }))).toEqual({ a: null });
  });

  it("writes a clip record with thumbnails as the golden bytes, keys in their order", () => {
    const bytes = encodeRecord(GOLDEN_CLIP);
    expect(Buffer.from(bytes).toString("hex")).toBe(
      Buffer.from(fixtureBytes("clip-record.msgpack.hex")).toString("hex"),
    );
    const decoded = decodeWire(bytes) as Record<string, Record<string, unknown>>;
    expect(Object.keys(decoded)).toEqual(["kind", "id", "versions", "clip", "thumbs"]);
    expect(Object.keys(decoded.clip!)).toEqual([
      "id",
      "type",
      "text",
      "preview",
      "title",
      "meta",
      "pinned",
      "sensitive",
      "ephemeral",
      "expiresAt",
      "collectionIds",
      "createdAt",
      "updatedAt",
      "hash",
      "fieldsClock",
      "members",
      "blob",
    ]);
    expect(decoded.clip!.expiresAt).toBeNull();
  });
});
