import { describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { makeClip } from "../storage/testing/fixtures";
import type { Clip } from "@tarno/core/clip";
import {
  FINGERPRINT_BLOCK,
  aspectOf,
  collapseInto,
  fingerprintsMatch,
  keeperMeta,
  mergedSurvivor,
  planDuplicateGroups,
} from "./dedupe";
import { MemoryStorage } from "../storage/memoryStorage";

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

describe("joining pictures across devices", () => {
  const group = generateGroupKey();
  const at = (minutes: number) => new Date(Date.UTC(2026, 0, 1, 9, minutes)).toISOString();
  const shot = (id: string, device: string, minutes: number, dimensions = "1600x1200") =>
    makeClip(group, id, {
      type: "image",
      hash: `sha256:${id}`,
      createdAt: at(minutes),
      meta: { sourceDevice: device, dimensions },
    });
  const sources = {
    pixelHashOf: async () => undefined,
    // Every picture looks the same, within the tolerance.
    fingerprintOf: async (clip: Clip) => block(clip.id.length % 2 === 0 ? 100 : 102),
  };
  const groups = async (...clips: Clip[]) =>
    (await planDuplicateGroups(clips, sources)).groups.map((g) => g.map((c) => c.id));

  it.each([
    [
      "two devices, 30 minutes apart",
      [shot("a1", "laptop", 0), shot("b22", "phone", 30)],
      [["a1", "b22"]],
    ],
    ["one device, 30 minutes apart", [shot("a1", "laptop", 0), shot("b22", "laptop", 30)], []],
    ["two devices, 61 minutes apart", [shot("a1", "laptop", 0), shot("b22", "phone", 61)], []],
    ["4:3 against 16:9", [shot("a1", "laptop", 0), shot("b22", "phone", 10, "1920x1080")], []],
  ])("%s", async (_name, clips, expected) => {
    expect(await groups(...clips)).toEqual(expected);
  });

  it("never matches when one byte of every block is off by 13", () => {
    const base = block(100, 3);
    const off = base.slice();
    for (let b = 0; b < 3; b += 1) off[b * FINGERPRINT_BLOCK + 7] = 113;
    expect(fingerprintsMatch(base, off)).toBe(false);
  });
});

describe("the survivor", () => {
  const group = generateGroupKey();
  let counter = 0;
  const clock = { tick: () => ({ counter: (counter += 1), deviceId: "devA" }) };
  const NOW = "2026-03-01T00:00:00.000Z";

  it("keeps its own copy count when it was used last, takes pin and collections", () => {
    const survivor = makeClip(group, "s", {
      createdAt: "2025-01-01T00:00:00.000Z",
      meta: { copyCount: 3, lastCopiedAt: "2026-02-01T00:00:00.000Z" },
    });
    const loser = makeClip(group, "l", {
      pinned: true,
      collectionIds: ["X"],
      meta: { copyCount: 5 },
    });
    const merged = mergedSurvivor(survivor, [loser], clock, NOW)!;
    expect([merged.meta.copyCount, merged.pinned, merged.collectionIds]).toEqual([3, true, ["X"]]);
    expect(mergedSurvivor(merged, [loser], clock, NOW)).toBeNull();
  });

  // A copy the user kept never leaves with the losers: a survivor in Trash comes back and takes
  // the later expiry of a copy outside Trash.
  const IN_AN_HOUR = "2026-03-01T01:00:00.000Z";
  const TOMORROW = "2026-03-02T00:00:00.000Z";
  it.each([
    ["in Trash, a loser outside Trash", { deletedAt: NOW }, {}, { deletedAt: undefined }],
    ["in Trash, the loser in Trash too", { deletedAt: NOW }, { deletedAt: NOW }, null],
    [
      "expiring, a loser that never expires",
      { expiresAt: IN_AN_HOUR },
      {},
      { expiresAt: undefined },
    ],
    [
      "expiring, a loser that expires later",
      { expiresAt: IN_AN_HOUR },
      { expiresAt: TOMORROW },
      { expiresAt: TOMORROW },
    ],
    [
      "expiring, a loser that expires sooner",
      { expiresAt: TOMORROW },
      { expiresAt: IN_AN_HOUR },
      null,
    ],
    [
      "expiring, a loser in Trash that never expires",
      { expiresAt: IN_AN_HOUR },
      { deletedAt: NOW },
      null,
    ],
  ] as const)("a survivor %s", (_name, own, other, expected) => {
    // Used last itself, so only liveness and expiry can change.
    const survivor = makeClip(group, "s", {
      createdAt: "2025-01-01T00:00:00.000Z",
      meta: { lastCopiedAt: "2026-02-01T00:00:00.000Z" },
      ...own,
    });
    const loser = makeClip(group, "l", { createdAt: "2025-02-01T00:00:00.000Z", ...other });
    const merged = mergedSurvivor(survivor, [loser], clock, NOW);
    if (expected === null) {
      expect(merged).toBeNull();
      return;
    }
    expect({ deletedAt: merged?.deletedAt, expiresAt: merged?.expiresAt }).toEqual({
      deletedAt: undefined,
      expiresAt: undefined,
      ...expected,
    });
    expect(mergedSurvivor(merged!, [loser], clock, NOW)).toBeNull();
  });

  it("collapses a later-used copy into a stored survivor, with its outbox entry", async () => {
    const storage = new MemoryStorage({ groupKey: () => group });
    await storage.upsertClip(makeClip(group, "s", { meta: { copyCount: 2 } }));
    const loser = {
      id: "l",
      createdAt: "2025-06-01T00:00:00.000Z",
      meta: {},
      pinned: false,
      collectionIds: [],
    };
    const next = await collapseInto(storage, clock, "s", loser, NOW);
    expect(next?.meta).toEqual({ copyCount: 3, lastCopiedAt: "2025-06-01T00:00:00.000Z" });
    expect(storage.outboxSeqs()).toHaveLength(1);
    expect(await collapseInto(storage, clock, "s", loser, NOW)).toBeNull();
    expect(await collapseInto(storage, clock, "gone", loser, NOW)).toBeNull();
  });
});
