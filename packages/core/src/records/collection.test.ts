import { describe, expect, it } from "vitest";
import {
  collectionSummaries,
  nextCollectionOrder,
  storedCollection,
  validateCollection,
  type Collection,
} from "./collection";

const good: Collection = {
  id: "0190a000-0000-7000-8000-000000000001",
  name: "Work",
  icon: "\u{1F5C2}",
  color: "#0d9488",
  order: 0,
  updatedAt: "2026-01-01T00:00:00.000Z",
  clock: { counter: 4, deviceId: "devA" },
};

describe("collection checks", () => {
  it("accepts a whole record and keeps only its own fields", () => {
    const result = validateCollection({ ...good, localOnly: true, description: "d", extra: 1 });
    expect(result).toEqual({ ok: true, value: { ...good, localOnly: true, description: "d" } });
    expect(validateCollection({ ...good, icon: "\u2705" }).ok).toBe(true);
    expect(validateCollection({ ...good, icon: "\u{1F468}\u200D\u{1F4BB}" }).ok).toBe(true);
  });

  it.each([
    [null, "A collection must be an object."],
    [{ ...good, id: "" }, "A collection needs an id."],
    [{ ...good, name: "   " }, "A collection needs a name."],
    [{ ...good, name: " Work" }, "A collection's name must be trimmed."],
    [{ ...good, icon: "ab" }, "A collection's icon must be one emoji."],
    [{ ...good, icon: "\u2B50\u2B50" }, "A collection's icon must be one emoji."],
    [{ ...good, color: "teal" }, "A collection's colour must be a CSS hex colour."],
    [{ ...good, order: -1 }, "A collection's order must be a whole number of 0 or more."],
    [{ ...good, order: 1.5 }, "A collection's order must be a whole number of 0 or more."],
    [{ ...good, localOnly: false }, "A collection's local-only mark is true or absent."],
    [{ ...good, updatedAt: "yesterday" }, "A collection's update time must be an ISO time."],
    [{ ...good, deletedAt: 5 }, "A collection's deletion time must be an ISO time."],
    [{ ...good, clock: { counter: "1" } }, "A collection needs a clock."],
  ])("refuses %j with a sentence", (value, error) => {
    expect(validateCollection(value)).toEqual({ ok: false, error });
  });

  it("reads back from its row as it was written", () => {
    const record = { ...good, localOnly: true as const, deletedAt: "2026-02-01T00:00:00.000Z" };
    expect(storedCollection(record)).toEqual(record);
    expect(storedCollection({ ...good, description: "" })).toEqual(good);
  });
});

describe("orders and counts", () => {
  it("gives the next order over the live collections", () => {
    expect(nextCollectionOrder([])).toBe(0);
    expect(nextCollectionOrder([{ order: 0 }, { order: 4 }])).toBe(5);
  });

  it("counts the clips that list each live collection, in order", () => {
    const a = { ...good, id: "a", order: 2 };
    const b = { ...good, id: "b", order: 1, localOnly: true as const };
    const gone = { ...good, id: "c", deletedAt: "2026-02-01T00:00:00.000Z" };
    const clips = [{ collectionIds: ["a", "b"] }, { collectionIds: ["a"] }, { collectionIds: [] }];
    expect(collectionSummaries([a, b, gone], clips)).toEqual([
      {
        id: "b",
        name: "Work",
        icon: good.icon,
        color: good.color,
        order: 1,
        localOnly: true,
        count: 1,
      },
      {
        id: "a",
        name: "Work",
        icon: good.icon,
        color: good.color,
        order: 2,
        localOnly: false,
        count: 2,
      },
    ]);
  });
});
