// The sync replica's scenarios on any storage: reading ranges within their budgets, merging
// received ranges, the twin check and the repair of the own origin.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { ClipSyncRecord } from "@tarno/core/records";
import {
  SyncClock,
  SyncReplica,
  stampTrash,
  type ReplicaBlobs,
  type SyncRecord,
} from "@tarno/core/sync";
import { collapseInto } from "../../store/dedupe";
import type { PageStorage } from "../types";
import { makeClip } from "./fixtures";

const A = "origin-aaaa1";
const B = "origin-bbbb1";
const NOW = Date.parse("2026-01-01T00:00:00.000Z");

/** A fresh, initialised library storage under the group key, its clock at `now`. */
export type ReplicaStorageFactory = (group: GroupKey, now: () => number) => Promise<PageStorage>;

interface Side {
  storage: PageStorage;
  replica: SyncReplica;
}

async function capture(s: Side, clip: Clip): Promise<void> {
  await s.storage.commitClipMutations([clip], [{ kind: "clip", clip: { id: clip.id } }]);
}

function incoming(
  group: GroupKey,
  id: string,
  origin: string,
  seq: number,
  fields: Partial<Clip> & { text?: string } = {},
): SyncRecord {
  const { content: _sealed, ...summary } = makeClip(group, id, fields);
  const clip: ClipSyncRecord = { ...summary, text: fields.text ?? `text of ${id}` };
  return { kind: "clip", id, versions: { [origin]: seq }, clip };
}

function memoryBlobs(): ReplicaBlobs & { stored: Map<string, Uint8Array> } {
  const stored = new Map<string, Uint8Array>();
  return {
    stored,
    get: async (id) => stored.get(id) ?? null,
    has: async (id) => stored.has(id),
    put: async (id, bytes, options) => {
      if (!stored.has(id) || options?.overwrite) stored.set(id, bytes);
    },
  };
}

const ref = (id: string, keyId: string) => ({ id, keyId, iv: "iv", bytes: 4, mime: "image/png" });

export function describeReplicaSuite(name: string, makeStorage: ReplicaStorageFactory): void {
  async function side(group: GroupKey, origin: string): Promise<Side> {
    const storage = await makeStorage(group, () => NOW);
    await storage.ensureSyncOrigin(origin);
    return { storage, replica: new SyncReplica({ storage, origin, now: () => NOW }) };
  }

  describe(`${name}: SyncReplica`, () => {
    let group: GroupKey;
    let a: Side;

    beforeEach(async () => {
      group = generateGroupKey();
      a = await side(group, A);
    });

    it.each([
      [300, 200, 200, 200],
      [50, 200, 50, 1000],
    ])("reads %i versions at limit %i: %i records, ending at %i", async (n, limit, count, last) => {
      for (let i = 0; i < n; i += 1) await capture(a, makeClip(group, `c${i}`));
      const read = await a.replica.readRange(A, 0, 1000, limit);
      expect(read.records).toHaveLength(count);
      expect(read.lastSeq).toBe(last);
      expect(read.unserved).toEqual([]);
    });

    it.each([
      ["a 1 MB first record goes alone", [1_000_000, 10, 10], 1, 1],
      ["the third passing the budget ends at the second", [100_000, 100_000, 100_000], 2, 2],
    ])("%s", async (_name, sizes, count, last) => {
      for (const [i, size] of sizes.entries()) {
        await capture(a, makeClip(group, `big${i}`, { text: "x".repeat(size) }));
      }
      const read = await a.replica.readRange(A, 0, 3, 200);
      expect(read.records.map((r) => r.id)).toEqual(["big0", "big1"].slice(0, count));
      expect(read.lastSeq).toBe(last);
    });

    it("lists a clip hard-deleted without a purge as unserved, and sends a purged one's purge", async () => {
      for (const id of ["gone", "purged", "kept"]) await capture(a, makeClip(group, id));
      await a.storage.hardDelete(["gone"]);
      await a.storage.deleteClips(["purged"]);
      const read = await a.replica.readRange(A, 0, 10, 200);
      expect(read.unserved).toEqual([1]);
      expect(read.records.map((r) => `${r.kind}:${r.id}`)).toEqual(["clip:kept", "purge:purged"]);
    });

    it("merges a range after a gap but leaves the vector where it was", async () => {
      await a.storage.commitSyncBatch({ clips: [], collections: [], vector: { [B]: 7 } });
      const result = await a.replica.applyRange({
        origin: B,
        after: 10,
        upTo: 11,
        records: [incoming(group, "late", B, 11)],
      });
      expect(result).toMatchObject({ changed: true, advanced: false });
      expect((await a.storage.getClip("late"))?.id).toBe("late");
      expect((await a.storage.syncVector())[B]).toBe(7);
      const next = await a.replica.applyRange({
        origin: B,
        after: 7,
        upTo: 9,
        records: [incoming(group, "next", B, 9)],
      });
      expect(next.advanced).toBe(true);
      expect((await a.storage.syncVector())[B]).toBe(9);
    });

    it("drops an incoming copy of an older pinned local clip", async () => {
      await capture(
        a,
        makeClip(group, "mine", {
          hash: "sha256:same",
          pinned: true,
          createdAt: "2025-01-01T00:00:00.000Z",
        }),
      );
      const result = await a.replica.applyRange({
        origin: B,
        after: 0,
        upTo: 1,
        records: [
          incoming(group, "theirs", B, 1, {
            hash: "sha256:same",
            createdAt: "2025-06-01T00:00:00.000Z",
          }),
        ],
      });
      // The dropped copy was used later, so the survivor inherits that use and is reported.
      expect(result.changedIds.map((c) => c.id)).toEqual(["mine"]);
      expect(await a.storage.getClip("theirs")).toBeNull();
      // Dropped with a purge of this device's own, so every other device drops it too.
      expect(await a.storage.isPurged("theirs")).toBe(true);
      expect((await a.replica.readRange(A, 1, 10, 200)).records).toEqual([
        expect.objectContaining({ kind: "purge", id: "theirs" }),
      ]);
      expect((await a.storage.getClip("mine"))?.pinned).toBe(true);
      expect((await a.storage.syncVector())[B]).toBe(1);
    });

    it("lets an older incoming clip replace an unpinned, unfiled twin, purged here", async () => {
      await capture(
        a,
        makeClip(group, "mine", {
          hash: "sha256:same",
          createdAt: "2025-06-01T00:00:00.000Z",
          meta: { lastCopiedAt: "2025-12-01T00:00:00.000Z" },
        }),
      );
      const collapses: unknown[] = [];
      const replica = new SyncReplica({
        storage: a.storage,
        origin: A,
        now: () => NOW,
        onTwinCollapsed: (notice) => {
          collapses.push(notice);
        },
      });
      const result = await replica.applyRange({
        origin: B,
        after: 0,
        upTo: 1,
        records: [
          incoming(group, "theirs", B, 1, {
            hash: "sha256:same",
            createdAt: "2025-01-01T00:00:00.000Z",
          }),
        ],
      });
      expect(await a.storage.getClip("mine")).toBeNull();
      expect(await a.storage.isPurged("mine")).toBe(true);
      expect((await a.storage.getClip("theirs"))?.id).toBe("theirs");
      expect(result.changedIds.map((s) => `${s.kind}:${s.id}`).sort()).toEqual([
        "clip:theirs",
        "purge:mine",
      ]);
      expect(collapses).toEqual([
        {
          survivorId: "theirs",
          loser: {
            id: "mine",
            createdAt: "2025-06-01T00:00:00.000Z",
            meta: { lastCopiedAt: "2025-12-01T00:00:00.000Z" },
            pinned: false,
            collectionIds: [],
          },
        },
      ]);
    });

    it("folds a newer incoming copy into an older one in Trash, which comes back", async () => {
      const mine = makeClip(group, "mine", {
        hash: "sha256:same",
        createdAt: "2025-01-01T00:00:00.000Z",
        fieldsClock: { counter: 1, deviceId: A },
      });
      await capture(a, stampTrash(mine, { counter: 2, deviceId: A }, "2025-02-01T00:00:00.000Z"));
      const clock = new SyncClock(A, 2);
      const replica = new SyncReplica({
        storage: a.storage,
        origin: A,
        now: () => NOW,
        onTwinCollapsed: async ({ survivorId, loser }) =>
          (await collapseInto(a.storage, clock, survivorId, loser, "2025-07-01T00:00:00.000Z")) !==
          null,
      });
      const result = await replica.applyRange({
        origin: B,
        after: 0,
        upTo: 1,
        records: [
          incoming(group, "theirs", B, 1, {
            hash: "sha256:same",
            createdAt: "2025-06-01T00:00:00.000Z",
            pinned: true,
          }),
        ],
      });
      expect(result).toMatchObject({ changed: true, advanced: true, collapsed: true });
      expect(result.changedIds.map((s) => `${s.kind}:${s.id}`)).toEqual(["clip:mine"]);
      const kept = await a.storage.getClip("mine");
      expect([kept?.deletedAt, kept?.pinned, kept?.meta.lastCopiedAt]).toEqual([
        undefined,
        true,
        "2025-06-01T00:00:00.000Z",
      ]);
      expect(await a.storage.getClip("theirs")).toBeNull();
      expect(await a.storage.isPurged("theirs")).toBe(true);
    });

    it("tells of content replaced by a copy that had not seen this device's change", async () => {
      await capture(
        a,
        makeClip(group, "shared", { text: "ours", fieldsClock: { counter: 1, deviceId: A } }),
      );
      const notices: { concurrent: boolean; merged: string }[] = [];
      const replica = new SyncReplica({
        storage: a.storage,
        origin: A,
        now: () => NOW,
        onContentReplaced: ({ concurrent, merged }) => {
          notices.push({ concurrent, merged: merged.text });
        },
      });
      await replica.applyRange({
        origin: B,
        after: 0,
        upTo: 1,
        records: [
          incoming(group, "shared", B, 1, {
            text: "theirs",
            fieldsClock: { counter: 5, deviceId: B },
          }),
        ],
      });
      expect(notices).toEqual([{ concurrent: true, merged: "theirs" }]);
    });

    it("after an old library came back, announces its records anew and asks for 1..c back", async () => {
      const b = await side(group, B);
      for (const id of ["x1", "x2", "x3"]) await capture(a, makeClip(group, id));
      // B held A's first three numbers, then A lost its state and issued 1..2 again.
      const first = await a.replica.readRange(A, 0, 3, 200);
      await b.replica.applyRange({ origin: A, after: 0, upTo: 3, records: first.records });
      const restored = await side(group, A);
      for (const id of ["y1", "y2"]) await capture(restored, makeClip(group, id));
      const fromB = await b.replica.readRange(A, 0, 3, 200);
      const result = await restored.replica.applyRange({
        origin: A,
        after: 0,
        upTo: 3,
        records: fromB.records,
      });
      expect(result.restamped).toBe(true);
      const vector = await restored.storage.syncVector();
      expect(vector[A]).toBeGreaterThan(3);
      expect((await restored.replica.holesFor("peer", 100)).map((h) => h.seq)).toEqual([1, 2]);
      const fresh = await restored.replica.readRange(A, 3, vector[A]!, 200);
      await b.replica.applyRange({ origin: A, after: 3, upTo: vector[A]!, records: fresh.records });
      const ids = async (s: Side) => (await s.storage.listClips()).map((c) => c.id).sort();
      expect(await ids(b)).toEqual(["x1", "x2", "x3", "y1", "y2"]);
      expect(await ids(restored)).toEqual(["x1", "x2", "x3", "y1", "y2"]);
    });

    it("goes on with the next range after one failed", async () => {
      const commit = vi.spyOn(a.storage, "commitSyncBatch");
      commit.mockRejectedValueOnce(new Error("database is locked"));
      const first = a.replica.applyRange({
        origin: B,
        after: 0,
        upTo: 1,
        records: [incoming(group, "one", B, 1)],
      });
      const second = a.replica.applyRange({
        origin: B,
        after: 0,
        upTo: 2,
        records: [incoming(group, "one", B, 1), incoming(group, "two", B, 2)],
      });
      await expect(first).rejects.toThrow("database is locked");
      expect((await second).advanced).toBe(true);
      expect((await a.storage.syncVector())[B]).toBe(2);
    });

    it("sends thumbnails with their bytes and keeps a local one under a held key", async () => {
      const blobsA = memoryBlobs();
      const sender = new SyncReplica({ storage: a.storage, origin: A, blobStore: blobsA });
      await capture(a, makeClip(group, "pic", { type: "image", blob: ref("full", group.id) }));
      await a.storage.saveClipThumbnails({
        clipId: "pic",
        list: ref("list-new", group.id),
        card: ref("card-new", "K-other"),
      });
      blobsA.stored.set("list-new", new Uint8Array([1, 2]));
      blobsA.stored.set("card-new", new Uint8Array([3]));
      const read = await sender.readRange(A, 0, 1, 200);
      const record = read.records[0]!;
      expect(record.kind === "clip" && Object.keys(record.thumbs ?? {}).sort()).toEqual([
        "card",
        "list",
      ]);
      const seeded = await sender.readRange(A, 0, 1, 200, { omitThumbsThrough: 1 });
      expect(seeded.records[0]).not.toHaveProperty("thumbs");

      const b = await side(group, B);
      const blobsB = memoryBlobs();
      await b.storage.saveClipThumbnails({ clipId: "pic", list: ref("list-mine", group.id) });
      const receiver = new SyncReplica({
        storage: b.storage,
        origin: B,
        blobStore: blobsB,
        holdsKey: (keyId) => keyId === group.id,
      });
      await receiver.applyRange({ origin: A, after: 0, upTo: 1, records: read.records });
      // The local list thumbnail opens here; the card's key is not held, so it is not taken.
      expect(await b.storage.getClipThumbnails("pic")).toEqual({
        clipId: "pic",
        list: ref("list-mine", group.id),
      });
      expect([...blobsB.stored.keys()]).toEqual([]);

      const c = await side(group, "origin-cccc1");
      const blobsC = memoryBlobs();
      const fresh = new SyncReplica({
        storage: c.storage,
        origin: "origin-cccc1",
        blobStore: blobsC,
        holdsKey: (keyId) => keyId === group.id,
      });
      await fresh.applyRange({ origin: A, after: 0, upTo: 1, records: read.records });
      expect(await c.storage.getClipThumbnails("pic")).toEqual({
        clipId: "pic",
        list: ref("list-new", group.id),
      });
      expect(blobsC.stored).toEqual(new Map([["list-new", new Uint8Array([1, 2])]]));
    });

    it("announces syncable, unexpired clips again in batches of 200, yielding between them", async () => {
      const clips = Array.from({ length: 450 }, (_, i) => makeClip(group, `again${i}`));
      await a.storage.upsertClips([
        ...clips,
        makeClip(group, "local", { meta: { localOnly: true } }),
        makeClip(group, "over", { expiresAt: "2025-01-01T00:00:00.000Z" }),
      ]);
      let turns = 0;
      const replica = new SyncReplica({
        storage: a.storage,
        origin: A,
        now: () => NOW,
        yieldTurn: async () => {
          turns += 1;
        },
      });
      const ids = [...clips.map((c) => c.id), "local", "over"];
      expect(await replica.announce({ clipIds: ids })).toEqual({ clips: 450, collections: 0 });
      expect(turns).toBe(2);
      expect((await a.storage.syncVector())[A]).toBe(450);
      expect(await a.storage.pendingClipIds()).toHaveLength(450);
    });
  });
}
