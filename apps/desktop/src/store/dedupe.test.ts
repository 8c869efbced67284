import { describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { makeClip } from "../storage/testing/fixtures";
import { FINGERPRINT_BLOCK, aspectOf, fingerprintsMatch, keeperMeta } from "./dedupe";

const block = (fill: number, blocks = 1) => new Uint8Array(FINGERPRINT_BLOCK * blocks).fill(fill);
const withBytes = (base: Uint8Array, changes: [number, number][]) => {
  const copy = base.slice();
  for (const [at, value] of changes) copy[at] = value;
  return copy;
};

describe("picture fingerprints", () => {
  const base = block(100, 2);
  it.each([
    ["identical", base, true],
    ["one byte off by 12", withBytes(base, [[5, 112]]), true],
    ["one byte off by 13", withBytes(base, [[5, 113]]), false],
    ["the second block off by 13", withBytes(base, [[FINGERPRINT_BLOCK + 1, 87]]), false],
    ["every byte of a block off by 2", new Uint8Array([...block(102), ...block(100)]), true],
    ["every byte of a block off by 3", new Uint8Array([...block(103), ...block(100)]), false],
    ["another length", block(100, 1), false],
    ["not whole blocks", new Uint8Array(FINGERPRINT_BLOCK * 2 - 1).fill(100), false],
  ])("%s: %s", (_name, other, same) => {
    expect(fingerprintsMatch(base, other)).toBe(same);
  });

  it.each([
    ["1920x1080", 1920 / 1080],
    ["1080×2400", 0.45],
    ["0x10", undefined],
    ["wide", undefined],
  ])("aspect of %s", (dimensions, aspect) => {
    expect(aspectOf(dimensions)).toBe(aspect);
  });
});

describe("keeper rule", () => {
  const group = generateGroupKey();
  const clip = (id: string, createdAt: string, meta = {}) =>
    makeClip(group, id, { createdAt, meta });
  it("takes the newest recency with summed copy counts only when another copy is more recent", () => {
    const survivor = clip("a", "2026-01-01T00:00:00.000Z", { copyCount: 3 });
    expect(keeperMeta(survivor, [clip("b", "2025-12-01T00:00:00.000Z", { copyCount: 5 })])).toBe(
      null,
    );
    expect(
      keeperMeta(survivor, [
        clip("b", "2025-12-01T00:00:00.000Z", { lastCopiedAt: "2026-02-01T00:00:00.000Z" }),
      ]),
    ).toEqual({ copyCount: 4, lastCopiedAt: "2026-02-01T00:00:00.000Z" });
  });
});
