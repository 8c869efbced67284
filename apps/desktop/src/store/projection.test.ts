// The clip store's projection: near-duplicate counts on picture cards and member counts on
// collections, as loaded and as Trash takes clips away and gives them back.
import { beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { PAST, makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

// a, b and c lie within 8 bits of one another; far is 64 bits from a.
const HASH = {
  a: "0000000000000000",
  b: "0000000000000001",
  c: "00000000000000ff",
  far: "ffffffffffffffff",
  // 9 bits from a (and farther from the rest): just outside the limit.
  nine: "ff80000000000000",
};

function collection(id: string, order: number): Collection {
  return {
    id,
    name: id,
    icon: "x",
    color: "#000000",
    order,
    updatedAt: "2025-01-01T00:00:00.000Z",
    clock: { counter: 1, deviceId: "devA" },
  };
}

describe("the store's projection", () => {
  let group: GroupKey;
  let storage: MemoryStorage;
  let repo: ClipRepo;

  const picture = (id: string, hash: string, fields = {}) =>
    makeClip(group, id, { type: "image", text: "", meta: { perceptualHash: hash }, ...fields });

  beforeEach(async () => {
    group = generateGroupKey();
    storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
    for (const clip of [
      picture("a", HASH.a, { collectionIds: ["work"] }),
      picture("b", HASH.b),
      picture("c", HASH.c, { collectionIds: ["work", "ideas"] }),
      picture("far", HASH.far),
      picture("nine", HASH.nine),
      // Neither a trashed nor an expired picture counts, nor does its membership.
      picture("gone", HASH.a, { deletedAt: PAST, collectionIds: ["work"] }),
      picture("expired", HASH.a, { expiresAt: PAST, collectionIds: ["ideas"] }),
      makeClip(group, "t1", { collectionIds: ["ideas"] }),
    ]) {
      await storage.upsertClip(clip);
    }
    await storage.upsertCollection(collection("work", 0));
    await storage.upsertCollection(collection("ideas", 1));
    await storage.upsertCollection({ ...collection("old", 2), deletedAt: PAST });
    repo = new ClipRepo({
      engine: testEngine(storage, memoryBlobStore(), group),
      surface: "main",
      desktop: false,
      now: () => new Date("2026-05-01T10:00:00.000Z"),
    });
    await repo.start();
  });

  const nearCounts = () =>
    Object.fromEntries(repo.items.map((card) => [card.id, card.nearDuplicateCount]));
  const memberCounts = () =>
    Object.fromEntries(repo.collections.map((summary) => [summary.id, summary.count]));

  it("counts near-identical pictures and collection members over the live clips", () => {
    expect(nearCounts()).toEqual({
      a: 2,
      b: 2,
      c: 2,
      far: undefined,
      nine: undefined,
      t1: undefined,
    });
    // A card with no near duplicate carries no count at all.
    expect(repo.items.find((card) => card.id === "far")).not.toHaveProperty("nearDuplicateCount");
    expect(memberCounts()).toEqual({ work: 2, ideas: 2 });
  });

  it("lowers the counts as clips go to Trash, clears them at 0, and raises them on restore", async () => {
    await repo.remove(["a", "b"]);
    expect(nearCounts()).toEqual({ c: undefined, far: undefined, nine: undefined, t1: undefined });
    expect(memberCounts()).toEqual({ work: 1, ideas: 2 });
    await repo.restore(["b", "gone"]);
    expect(nearCounts()).toMatchObject({ b: 2, gone: 2, c: 2 });
    expect(memberCounts()).toEqual({ work: 2, ideas: 2 });
  });

  it("hands out new lists on each change, so views see it by identity", async () => {
    const [items, collections] = [repo.items, repo.collections];
    await repo.remove(["c"]);
    expect(repo.items).not.toBe(items);
    expect(repo.collections).not.toBe(collections);
    expect(items.find((card) => card.id === "a")?.nearDuplicateCount).toBe(2);
    expect(repo.items.find((card) => card.id === "a")?.nearDuplicateCount).toBe(1);
  });

  it("counts a picture refreshed by id against the others", async () => {
    await storage.upsertClip(picture("new", HASH.far));
    await repo.refreshClipIds(["new"]);
    expect(nearCounts()).toMatchObject({ new: 1, far: 1, a: 2 });
  });
});
