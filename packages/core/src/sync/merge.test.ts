// Stamps, the clock and the merge of two copies of a clip or collection.
import { describe, expect, it } from "vitest";
import type { LamportClock } from "../shared/clock";
import type { Collection } from "../records/collection";
import { SyncClock, advanceClock, compareClocks, stampMembership, stampFields } from "./clock";
import { canonicalJson, mergeClip, mergeCollection } from "./merge";
import { makeClip, makeClipRecord } from "../testing/fakes";

const stamp = (counter: number, deviceId: string): LamportClock => ({ counter, deviceId });

const clipRecord = makeClipRecord;

describe("stamps", () => {
  it.each([
    [stamp(7, "B"), stamp(7, "A"), 1],
    [stamp(8, "A"), stamp(7, "B"), 1],
    [stamp(7, "A"), stamp(7, "A"), 0],
    [stamp(3, "Z"), stamp(10, "A"), -7],
  ])("%o against %o", (a, b, sign) => {
    expect(Math.sign(compareClocks(a, b))).toBe(Math.sign(sign));
  });

  it("gives the difference of the counters when they differ", () => {
    expect(compareClocks(stamp(3, "Z"), stamp(10, "A"))).toBe(-7);
  });

  it.each([
    [stamp(3, "A"), stamp(10, "B"), stamp(11, "A")],
    [stamp(12, "A"), stamp(10, "B"), stamp(12, "A")],
    [stamp(10, "A"), stamp(10, "B"), stamp(11, "A")],
    [stamp(4, "A"), undefined, stamp(4, "A")],
  ])("advanceClock(%o over %o) is %o", (fresh, previous, expected) => {
    expect(advanceClock(fresh, previous)).toEqual(expected);
  });
});

describe("the clock", () => {
  it.each([
    [9, 5, 9, 10],
    [3, 5, 5, 6],
  ])("at %i observing %i stays at or moves to %i, next tick %i", (start, seen, after, next) => {
    const clock = new SyncClock("A", start);
    clock.observe(stamp(seen, "Z"));
    expect(clock.value).toBe(after);
    expect(clock.tick()).toEqual(stamp(next, "A"));
  });

  it("is seeded from the library's greatest counter, never lowered", () => {
    const clock = new SyncClock("A");
    clock.seed(0);
    expect(clock.value).toBe(0);
    clock.seed(41);
    expect(clock.tick()).toEqual(stamp(42, "A"));
    clock.seed(7);
    expect(clock.value).toBe(42);
  });
});

describe("stamping local edits", () => {
  it("stamps above the previous stamp even when the clock lags", () => {
    const clip = makeClip({ fieldsClock: stamp(10, "B") });
    const edited = stampFields(clip, { pinned: true }, stamp(3, "A"), "2026-02-01T00:00:00.000Z");
    expect(edited.fieldsClock).toEqual(stamp(11, "A"));
    expect(edited.updatedAt).toBe("2026-02-01T00:00:00.000Z");
  });

  it("membership leaves the field stamp alone", () => {
    const clip = makeClip({ fieldsClock: stamp(5, "B") });
    const filed = stampMembership(clip, "X", true, stamp(6, "A"), "2026-02-01T00:00:00.000Z");
    expect(filed.fieldsClock).toEqual(stamp(5, "B"));
    expect(filed.members.X).toEqual({ present: true, clock: stamp(6, "A") });
    expect(filed.collectionIds).toEqual(["X"]);
  });
});

describe("mergeClip", () => {
  const renamed = clipRecord({
    title: "renamed",
    fieldsClock: stamp(5, "A"),
    updatedAt: "2026-01-02T00:00:00.000Z",
  });
  const pinned = clipRecord({
    pinned: true,
    fieldsClock: stamp(6, "B"),
    updatedAt: "2026-01-01T12:00:00.000Z",
  });

  it("keeps the copy with the greater field stamp whole and the later updatedAt", () => {
    for (const merged of [mergeClip(renamed, pinned), mergeClip(pinned, renamed)]) {
      expect(merged.pinned).toBe(true);
      expect(merged.title).toBe("hello");
      expect(merged.updatedAt).toBe("2026-01-02T00:00:00.000Z");
    }
  });

  it("keeps filings on both sides whatever the field stamps say", () => {
    const x = clipRecord({ members: { X: { present: true, clock: stamp(3, "A") } } });
    const y = clipRecord({
      fieldsClock: stamp(9, "B"),
      members: { Y: { present: true, clock: stamp(4, "B") } },
    });
    expect(mergeClip(x, y).collectionIds).toEqual(["X", "Y"]);
    expect(mergeClip(y, x).collectionIds).toEqual(["X", "Y"]);
  });

  it("lets a removal at 12 beat a re-add at 11", () => {
    const removed = clipRecord({ members: { X: { present: false, clock: stamp(12, "A") } } });
    const readded = clipRecord({ members: { X: { present: true, clock: stamp(11, "B") } } });
    for (const merged of [mergeClip(removed, readded), mergeClip(readded, removed)]) {
      expect(merged.collectionIds).toEqual([]);
      expect(merged.members.X?.present).toBe(false);
    }
  });

  it.each([
    [
      "the later updatedAt",
      { title: "one", updatedAt: "2026-01-02T00:00:00.000Z" },
      { title: "two" },
      "one",
    ],
    ["the greater canonical text", { title: "one" }, { title: "two" }, "two"],
  ])("breaks a tie of stamps by %s", (_by, a, b, title) => {
    const [x, y] = [clipRecord(a), clipRecord(b)];
    expect(mergeClip(x, y).title).toBe(title);
    expect(mergeClip(y, x).title).toBe(title);
  });

  it("picks one winner on both sides for equal stamps and times", () => {
    const a = clipRecord({ title: "one" });
    const b = clipRecord({ title: "two" });
    expect(mergeClip(a, b).title).toBe(mergeClip(b, a).title);
    expect(mergeClip(a, a)).toEqual(a);
  });

  it("keeps the earlier createdAt even when the winner carries the later", () => {
    const older = clipRecord({ createdAt: "2025-01-01T00:00:00.000Z" });
    const winner = clipRecord({
      fieldsClock: stamp(9, "B"),
      createdAt: "2026-01-01T00:00:00.000Z",
    });
    expect(mergeClip(older, winner).createdAt).toBe("2025-01-01T00:00:00.000Z");
  });

  it("refuses copies of different clips", () => {
    expect(() => mergeClip(clipRecord({ id: "a" }), clipRecord({ id: "b" }))).toThrow(
      "cannot merge different clips: a vs b",
    );
  });
});

describe("mergeCollection", () => {
  const collection = (fields: Partial<Collection>): Collection => ({
    id: "k",
    name: "Work",
    icon: "🗂",
    color: "#0d9488",
    order: 0,
    updatedAt: "2026-01-01T00:00:00.000Z",
    clock: stamp(1, "A"),
    ...fields,
  });

  it("takes the greater clock and the later updatedAt", () => {
    const a = collection({
      name: "Old",
      clock: stamp(2, "A"),
      updatedAt: "2026-03-01T00:00:00.000Z",
    });
    const b = collection({ name: "New", clock: stamp(3, "B") });
    expect(mergeCollection(a, b)).toMatchObject({
      name: "New",
      updatedAt: "2026-03-01T00:00:00.000Z",
    });
  });

  it("breaks a tie the same way on both sides and refuses different ids", () => {
    const a = collection({ name: "One" });
    const b = collection({ name: "Two" });
    expect(mergeCollection(a, b).name).toBe(mergeCollection(b, a).name);
    expect(() => mergeCollection(a, collection({ id: "z" }))).toThrow(
      "cannot merge different collections: k vs z",
    );
  });
});

describe("canonicalJson", () => {
  it.each([
    [{ b: 1, a: [true, null] }, '{"a":[true,null],"b":1}'],
    [{ a: undefined }, '{"a":undefined}'],
    [new Uint8Array([1, 200]), "bytes:1,200"],
    ['x"y', '"x\\"y"'],
    [{ é: 1, Z: 2, a: 3 }, '{"Z":2,"a":3,"é":1}'],
  ])("%o → %s", (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });
});
