// The same content copied on two devices: whichever device meets the copies first, and in
// whatever order the records travel, every device ends with the same one clip, the oldest copy,
// holding what the user kept on the other (its pin, its collections, its place outside Trash).
import { beforeEach, describe, expect, it } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  SyncClock,
  SyncReplica,
  canonicalJson,
  held,
  stampFields,
  stampMembership,
  stampTrash,
} from "@tarno/core/sync";
import { collapseInto } from "../store/dedupe";
import { MemoryStorage } from "./memoryStorage";
import { makeClip } from "./testing/fixtures";
import { NOW } from "./testing/syncPipe";

const SAME = "sha256:same content";
const OLDER = "2026-01-01T00:00:00.000Z";
const NEWER = "2026-01-01T00:10:00.000Z";
const LATER = "2026-01-01T00:20:00.000Z";
// Every stamp of these scenarios is taken after the copies were made.
const COLLAPSED_AT = "2026-01-01T01:00:00.000Z";

interface Twin {
  id: string;
  storage: MemoryStorage;
  clock: SyncClock;
  replica: SyncReplica;
}

async function device(group: GroupKey, id: string): Promise<Twin> {
  const storage = new MemoryStorage({ groupKey: () => group, now: () => NOW });
  await storage.init();
  await storage.ensureSyncOrigin(id);
  const clock = new SyncClock(id);
  const replica = new SyncReplica({
    storage,
    origin: id,
    now: () => NOW,
    observeClock: (stamp) => clock.observe(stamp),
    onTwinCollapsed: async ({ survivorId, loser }) =>
      (await collapseInto(storage, clock, survivorId, loser, COLLAPSED_AT)) !== null,
  });
  return { id, storage, clock, replica };
}

async function write(d: Twin, clip: Clip): Promise<void> {
  await d.storage.commitClipMutations([clip], [{ kind: "clip", clip: { id: clip.id } }]);
}

/** Hands `to` every record of every origin that `from` holds beyond it, as one range each. */
async function ship(from: Twin, to: Twin): Promise<void> {
  const theirs = await to.storage.syncVector();
  for (const [origin, upTo] of Object.entries(await from.storage.syncVector())) {
    const after = held(theirs, origin);
    if (upTo <= after) continue;
    const read = await from.replica.readRange(origin, after, upTo, 10_000);
    await to.replica.applyRange({ origin, after, upTo: read.lastSeq, records: read.records });
  }
}

async function syncAll(devices: readonly Twin[]): Promise<void> {
  for (let round = 0; round < 6; round += 1) {
    for (const from of devices) for (const to of devices) if (from !== to) await ship(from, to);
  }
}

async function snapshot(d: Twin): Promise<string[]> {
  const ids = (await d.storage.listClips({ includeDeleted: true, includeExpired: true })).map(
    (clip) => clip.id,
  );
  return (await d.storage.getClipRecords(ids)).map((record) => canonicalJson(record)).sort();
}

describe("two devices copying the same content", () => {
  let group: GroupKey;
  let a: Twin;
  let b: Twin;
  let c: Twin;

  beforeEach(async () => {
    group = generateGroupKey();
    [a, b, c] = [
      await device(group, "origin-a"),
      await device(group, "origin-b"),
      await device(group, "origin-c"),
    ];
  });

  /** Y on A, older; X on B, newer; both with one content. */
  const older = () =>
    makeClip(group, "Y", {
      hash: SAME,
      createdAt: OLDER,
      updatedAt: OLDER,
      fieldsClock: a.clock.tick(),
    });
  const newer = () =>
    makeClip(group, "X", {
      hash: SAME,
      createdAt: NEWER,
      updatedAt: NEWER,
      fieldsClock: b.clock.tick(),
    });

  async function expectOneCopyEverywhere(): Promise<Clip> {
    const [first, ...rest] = await Promise.all([a, b, c].map(snapshot));
    for (const other of rest) expect(other).toEqual(first);
    for (const d of [a, b, c]) {
      expect(await d.storage.getClip("X")).toBeNull();
      expect(await d.storage.isPurged("X")).toBe(true);
    }
    return (await a.storage.getClip("Y"))!;
  }

  it.each([
    ["the device that trashed it meets the newer copy first", ["b>a", "b>c", "a>c"]],
    ["a device holding it live meets the newer copy first", ["b>c", "a>c", "b>a"]],
    ["the trash travels before the newer copy", ["a>b", "a>c", "b>a", "b>c"]],
  ])("an older copy since trashed: %s", async (_name, order) => {
    await write(a, older());
    await ship(a, c);
    const stored = (await a.storage.getClip("Y"))!;
    await write(a, stampTrash(stored, a.clock.tick(), LATER));
    await write(b, newer());
    const by = { a, b, c };
    for (const step of order) {
      const [from, to] = step.split(">") as [keyof typeof by, keyof typeof by];
      await ship(by[from], by[to]);
    }
    await syncAll([a, b, c]);
    const kept = await expectOneCopyEverywhere();
    // The newer copy was used later: the older one takes that use.
    expect(kept.meta).toMatchObject({ lastCopiedAt: NEWER, copyCount: 2 });
    if (order[0] === "b>a") expect(kept.deletedAt).toBeUndefined();
  });

  it.each([
    ["the older copy reaches the holder of the newer first", ["a>b", "b>a"]],
    ["the newer copy reaches the holder of the older first", ["b>a", "a>b"]],
    ["a third device meets both", ["a>c", "b>c", "c>a", "c>b"]],
  ])("a newer copy pinned and filed: %s", async (_name, order) => {
    await write(a, older());
    const copy = newer();
    await write(
      b,
      stampMembership(
        stampFields(copy, { pinned: true }, b.clock.tick(), NEWER),
        "col-x",
        true,
        b.clock.tick(),
        NEWER,
      ),
    );
    const by = { a, b, c };
    for (const step of order) {
      const [from, to] = step.split(">") as [keyof typeof by, keyof typeof by];
      await ship(by[from], by[to]);
    }
    await syncAll([a, b, c]);
    const kept = await expectOneCopyEverywhere();
    expect([kept.pinned, kept.collectionIds, kept.deletedAt]).toEqual([true, ["col-x"], undefined]);
  });

  it("never folds a copy that stays on this device into one that syncs", async () => {
    // A local-only clip gets no outbox entry: it never leaves this device.
    await a.storage.upsertClip(
      makeClip(group, "Y", { hash: SAME, createdAt: OLDER, meta: { localOnly: true } }),
    );
    await write(b, newer());
    await syncAll([a, b]);
    expect((await a.storage.getClip("Y"))?.id).toBe("Y");
    expect((await a.storage.getClip("X"))?.id).toBe("X");
    expect(await b.storage.isPurged("X")).toBe(false);
  });
});
