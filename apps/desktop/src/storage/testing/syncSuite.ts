// Device sync's bookkeeping, one suite for every storage: the same scenarios must give the same
// answers in memory and in the database. What only the database has (statement sizes, a batch
// that fails part-way) runs where a harness can look at the SQL.
import { beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, sealText, type GroupKey } from "@tarno/core/crypto";
import type { ClipSyncRecord, Collection, OutboxBody } from "@tarno/core/records";
import { MemoryStorage } from "../memoryStorage";
import { SQL_SYNC_STATEMENTS } from "../rows/syncStatements";
import type { DatabaseStatement, SqlBridge } from "../sqlBridge";
import { SqliteStorage } from "../sqliteStorage";
import type { PageStorage, StorageConfig, SyncBatch, SyncVersion } from "../types";
import { makeClip } from "./fixtures";

export interface SyncHarness {
  storage: PageStorage;
  outboxSize(): Promise<number>;
  /** Only where the storage runs SQL: the next batch fails at its n-th statement (from 0). */
  failBatchAt?(n: number): void;
  /** Only where the storage runs SQL: every row of the sync tables, for before-and-after checks. */
  tables?(): Promise<unknown>;
}

export type SyncHarnessFactory = (config: StorageConfig) => Promise<SyncHarness>;

export const memorySyncHarness: SyncHarnessFactory = async (config) => {
  const storage = new MemoryStorage(config);
  return { storage, outboxSize: async () => storage.outboxSeqs().length };
};

const SYNC_TABLES = [
  "sync_counter",
  "sync_versions",
  "sync_vector",
  "sync_peer_vector",
  "sync_delivered",
  "sync_holes",
  "clip_purge",
  "clips",
  "collections",
  "clip_revisions",
];

/** SqliteStorage with device sync's statements over the transport `makeBridge` gives. */
export function sqliteSyncHarness(makeBridge: () => Promise<SqlBridge>): SyncHarnessFactory {
  return async (config) => {
    const inner = await makeBridge();
    let failAt: number | null = null;
    const bridge: SqlBridge = {
      select: (sql, params) => inner.select(sql, params),
      execute: (sql, params) => inner.execute(sql, params),
      executeBatch: (statements: DatabaseStatement[]) => {
        const n = failAt;
        failAt = null;
        if (n === null || n >= statements.length) return inner.executeBatch(statements);
        const broken = [...statements];
        broken[n] = { sql: "INSERT INTO no_such_table (x) VALUES ($1)", params: [n] };
        return inner.executeBatch(broken);
      },
      revision: () => inner.revision(),
    };
    const storage = new SqliteStorage({ ...config, bridge, sync: SQL_SYNC_STATEMENTS });
    return {
      storage,
      outboxSize: async () =>
        Number((await inner.select("SELECT COUNT(*) AS n FROM outbox", []))[0]?.n ?? 0),
      failBatchAt: (n) => (failAt = n),
      tables: async () => {
        const out: Record<string, unknown> = {};
        for (const table of SYNC_TABLES) {
          out[table] = await inner.select(`SELECT * FROM ${table} ORDER BY 1, 2`, []);
        }
        return out;
      },
    };
  };
}

const ORIGIN = "origin-own01";
const PEER = "origin-peer1";
const clock = (counter: number, deviceId = "devA") => ({ counter, deviceId });

function collection(id: string, updatedAt: string, fields: Partial<Collection> = {}): Collection {
  return {
    id,
    name: id,
    icon: "🗂",
    color: "#0d9488",
    order: 0,
    updatedAt,
    clock: clock(1),
    ...fields,
  };
}

const clipBody = (id: string): OutboxBody => ({ kind: "clip", clip: { id } });

function record(group: GroupKey, id: string, fields: Partial<ClipSyncRecord> = {}): ClipSyncRecord {
  const { content: _sealed, ...summary } = makeClip(group, id);
  return { ...summary, text: `text of ${id}`, ...fields };
}

/** `sql`: the harness runs SQL, so a received batch can be made to fail part-way. */
export function describeSyncStorageSuite(
  name: string,
  makeHarness: SyncHarnessFactory,
  { sql = false } = {},
): void {
  describe(`${name}: device sync bookkeeping`, () => {
    let group: GroupKey;
    let h: SyncHarness;
    let storage: PageStorage;
    const own = (after = 0, upTo = 1e9) => storage.listSyncVersions(ORIGIN, after, upTo, 1e6);
    const ids = (versions: SyncVersion[]) => versions.map((v) => `${v.kind}:${v.id}=${v.seq}`);

    beforeEach(async () => {
      group = generateGroupKey();
      h = await makeHarness({ groupKey: () => group, now: () => 1_700_000_000_123 });
      storage = h.storage;
      await storage.init();
    });

    async function library(): Promise<void> {
      await storage.upsertCollection(collection("k-late", "2025-02-01T00:00:00.000Z"));
      await storage.upsertCollection(collection("k-early", "2025-01-01T00:00:00.000Z"));
      await storage.upsertCollection(
        collection("k-local", "2025-01-01T00:00:00.000Z", { localOnly: true }),
      );
      await storage.upsertClip(makeClip(group, "c-b", { createdAt: "2025-03-01T00:00:00.000Z" }));
      await storage.upsertClip(makeClip(group, "c-a", { createdAt: "2025-03-01T00:00:00.000Z" }));
      await storage.upsertClip(makeClip(group, "c-0", { createdAt: "2024-01-01T00:00:00.000Z" }));
      await storage.upsertClip(makeClip(group, "c-eph", { ephemeral: true }));
      await storage.upsertClip(makeClip(group, "c-local", { meta: { localOnly: true } }));
    }

    it("numbers collections, then clips, each by time and id, and skips local-only and ephemeral ones", async () => {
      await library();
      await storage.ensureSyncOrigin(ORIGIN);
      expect(ids(await own())).toEqual([
        "collection:k-early=1",
        "collection:k-late=2",
        "clip:c-0=3",
        "clip:c-a=4",
        "clip:c-b=5",
      ]);
      expect(await storage.syncVector()).toEqual({ [ORIGIN]: 5 });
      expect(await storage.syncSeededThrough()).toBe(5);
      expect(await storage.pendingClipIds()).toEqual([]);
      await storage.enqueueOutbox(clipBody("c-a"));
      expect(ids(await own(5))).toEqual(["clip:c-a=6"]);
      expect(await storage.pendingClipIds()).toEqual(["c-a"]);
    });

    it("changes nothing for the same origin, and moves to another keeping the versions", async () => {
      await library();
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.ensureSyncOrigin(ORIGIN);
      expect(await own()).toHaveLength(5);
      await storage.commitSyncBatch({ clips: [], collections: [], vector: { [PEER]: 7 } });
      await storage.ensureSyncOrigin(PEER);
      expect(await storage.syncSeededThrough()).toBe(0);
      expect(await own()).toHaveLength(5);
      await storage.enqueueOutbox(clipBody("c-b"));
      expect(ids(await storage.listSyncVersions(PEER, 0, 100, 100))).toEqual(["clip:c-b=8"]);
      await storage.ensureSyncOrigin("origin-new01");
      await storage.enqueueOutbox(clipBody("c-b"));
      expect(await storage.syncVector()).toMatchObject({ "origin-new01": 1 });
    });

    it("gives two changes of one clip one version, with the second number", async () => {
      await storage.enqueueOutbox(clipBody("before-sync"));
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.enqueueOutboxMany([clipBody("x"), clipBody("x")]);
      expect(ids(await own())).toEqual(["clip:x=2"]);
      expect(await storage.syncVector()).toEqual({ [ORIGIN]: 2 });
    });

    it("keeps the greater number of a received version and raises the own counter", async () => {
      await storage.ensureSyncOrigin(ORIGIN);
      const versions: SyncVersion[] = Array.from({ length: 600 }, (_, i) => ({
        kind: "clip",
        id: `r${i}`,
        origin: i % 2 === 0 ? PEER : ORIGIN,
        seq: i + 1,
      }));
      await storage.commitSyncBatch({
        clips: [],
        collections: [],
        versions,
        vector: { [PEER]: 599 },
      });
      await storage.commitSyncBatch({
        clips: [],
        collections: [],
        versions: [{ kind: "clip", id: "r0", origin: PEER, seq: 0 }],
      });
      expect(await storage.listSyncVersions(PEER, 0, 1e6, 1e6)).toHaveLength(300);
      expect(ids(await storage.getSyncVersions([{ kind: "clip", id: "r0" }]))).toEqual([
        "clip:r0=1",
      ]);
      await storage.enqueueOutbox(clipBody("next"));
      expect(ids(await own(600))).toEqual(["clip:next=601"]);
    });

    it("stores received clips, collections and purges", async () => {
      await storage.upsertClip(makeClip(group, "doomed"));
      await storage.saveClipRevision({
        id: "rev-1",
        clipId: "doomed",
        title: "t",
        content: sealText(group, "v"),
        bytes: 1,
        reason: "conflict",
        createdAt: "2025-01-01T00:00:00.000Z",
      });
      await storage.commitSyncBatch({
        clips: [record(group, "arrived", { text: "the body" })],
        collections: [collection("k1", "2025-01-01T00:00:00.000Z")],
        purges: ["doomed"],
      });
      expect((await storage.getClipRecords(["arrived"]))[0]?.text).toBe("the body");
      expect((await storage.getCollection("k1"))?.name).toBe("k1");
      expect(await storage.getClip("doomed")).toBeNull();
      expect(await storage.isPurged("doomed")).toBe(true);
      expect(await storage.listClipRevisions("doomed")).toEqual([]);
      const found = async (text: string) => (await storage.searchClips(text)).map((hit) => hit.id);
      expect(await found("arrived")).toEqual(["arrived"]);
      expect(await found("doomed")).toEqual([]);
    });

    it("numbers purges after the counter, once per id, and without a counter only lists them", async () => {
      await storage.recordPurged(["early"], 5);
      expect(await storage.isPurged("early")).toBe(true);
      expect(await own()).toEqual([]);
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.enqueueOutbox(clipBody("a"));
      await storage.recordPurged(["p1", "p2", "p1"], 10);
      expect(ids(await own())).toEqual(["clip:a=1", "purge:p1=2", "purge:p2=3"]);
      expect(await storage.syncVector()).toEqual({ [ORIGIN]: 3 });
      expect(await storage.purgedAmong(["p2", "zz", "p1"])).toEqual(
        expect.arrayContaining(["p1", "p2"]),
      );
    });

    it("answers holes: unserved ones name the peer once, served ones go", async () => {
      await storage.addSyncHoles(PEER, [11, 12, 15, 12], 1000);
      await storage.addSyncHoles(PEER, [30], 1000, "PX");
      await storage.answerSyncHoles(PEER, 10, 20, [12], "P");
      await storage.answerSyncHoles(PEER, 10, 20, [12], "P");
      expect(await storage.listSyncHoles("Q", 10, 0)).toEqual([
        { origin: PEER, seq: 12, tried: "P", createdAt: 1000 },
        { origin: PEER, seq: 30, tried: "PX", createdAt: 1000 },
      ]);
      expect((await storage.listSyncHoles("P", 10, 0)).map((hole) => hole.seq)).toEqual([30]);
      expect(await storage.listSyncHoles("Q", 10, 1001)).toEqual([]);
    });

    it("marks deliveries and counts each peer's backlog", async () => {
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.enqueueOutboxMany([clipBody("a"), clipBody("b"), clipBody("c")]);
      await storage.markSyncDelivered(ORIGIN, 2, "peer-1");
      await storage.markSyncDelivered(ORIGIN, 1, "peer-1");
      await storage.markSyncDelivered(ORIGIN, 3, "peer-2");
      await storage.markSyncDelivered("elsewhere", 9, "peer-3");
      expect(await storage.syncPeerBacklog()).toEqual({ "peer-1": 1, "peer-2": 0 });
      expect(await storage.pendingClipIds()).toEqual([]);
    });

    it("compacts only records every known peer holds that are no longer live", async () => {
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.upsertClip(makeClip(group, "live"));
      await storage.upsertClip(
        makeClip(group, "trashed", { deletedAt: "2025-02-01T00:00:00.000Z" }),
      );
      await storage.enqueueOutboxMany([clipBody("live"), clipBody("trashed")]);
      expect(await storage.compactSyncVersions([], [])).toBe(0);
      await storage.recordPeerVector("peer-1", { [ORIGIN]: 2 });
      expect(await storage.compactSyncVersions(["peer-2"], [])).toBe(0);
      expect(await storage.compactSyncVersions(["peer-2"], ["peer-2"])).toBe(1);
      expect(ids(await own())).toEqual(["clip:live=1"]);
      await storage.recordPeerVector("peer-1", {});
      expect(await storage.compactSyncVersions([], ["peer-1"])).toBe(0);
    });

    it("rewinds the vector to the own origin", async () => {
      await storage.ensureSyncOrigin(ORIGIN);
      await storage.enqueueOutbox(clipBody("a"));
      await storage.commitSyncBatch({ clips: [], collections: [], vector: { [PEER]: 4 } });
      await storage.rewindSyncVector();
      expect(await storage.syncVector()).toEqual({ [ORIGIN]: 1 });
    });

    it("keeps the newest 5,000 outbox entries", async () => {
      await storage.enqueueOutboxMany(Array.from({ length: 5003 }, (_, i) => clipBody(`o${i}`)));
      await storage.trimOutbox();
      expect(await h.outboxSize()).toBe(5000);
    });

    if (sql)
      it("leaves every table as it was when a received batch fails at any statement", async () => {
        if (!h.failBatchAt || !h.tables) throw new Error("This harness cannot fail a batch.");
        await storage.ensureSyncOrigin(ORIGIN);
        await storage.upsertClip(makeClip(group, "doomed"));
        const batch: SyncBatch = {
          clips: [record(group, "arrived")],
          collections: [collection("k1", "2025-01-01T00:00:00.000Z")],
          purges: ["doomed"],
          versions: [
            { kind: "clip", id: "arrived", origin: PEER, seq: 3 },
            { kind: "purge", id: "doomed", origin: PEER, seq: 4 },
          ],
          vector: { [PEER]: 4, [ORIGIN]: 9 },
        };
        const before = await h.tables();
        let n = 0;
        for (; ; n++) {
          h.failBatchAt(n);
          try {
            await storage.commitSyncBatch(batch);
            break;
          } catch {
            expect(await h.tables(), `failing at statement ${n}`).toEqual(before);
          }
        }
        expect(n).toBeGreaterThan(8);
        expect(await h.tables()).not.toEqual(before);
      });
  });
}

/** The statement shapes device sync's SQL must keep, whatever the transport. */
export function describeSyncStatementShapes(): void {
  describe("device sync statements", () => {
    it("writes 600 versions in statements of 249, 249 and 102 rows", () => {
      const versions: SyncVersion[] = Array.from({ length: 600 }, (_, i) => ({
        kind: "clip",
        id: `r${i}`,
        origin: "o",
        seq: i + 1,
      }));
      const statements = SQL_SYNC_STATEMENTS.batch({ clips: [], collections: [], versions }, 0);
      const inserts = statements.filter((s) => s.sql.startsWith("INSERT INTO sync_versions"));
      expect(inserts.map((s) => s.params.length / 4)).toEqual([249, 249, 102]);
      for (const s of statements) expect(s.params.length).toBeLessThanOrEqual(999);
    });

    it("orders a batch's statements: purges, versions, vector, counter", () => {
      const statements = SQL_SYNC_STATEMENTS.batch(
        {
          clips: [],
          collections: [],
          purges: ["p"],
          versions: [{ kind: "clip", id: "a", origin: "o", seq: 2 }],
          vector: { o: 3 },
        },
        1_700_000_000_999,
      );
      expect(statements.map((s) => s.sql.split(" ").slice(0, 3).join(" "))).toEqual([
        "DELETE FROM clips",
        "DELETE FROM clip_revisions",
        "INSERT INTO clip_purge",
        "INSERT INTO sync_versions",
        "INSERT INTO sync_vector",
        "UPDATE sync_counter SET",
      ]);
      expect(statements[2]!.params[1]).toBe(1_700_000_000_000);
      expect(statements.at(-1)!.params).toEqual(["o", 3]);
    });

    it("sends long id lists as one JSON parameter and short ones in lists of 400", () => {
      const many = Array.from({ length: 1000 }, (_, i) => `id${i}`);
      const purge = SQL_SYNC_STATEMENTS.purge(many, 1, "synced");
      for (const s of purge) expect(s.params.length).toBeLessThanOrEqual(2);
      expect(SQL_SYNC_STATEMENTS.versionsOf(many.slice(0, 400)).params).toHaveLength(400);
    });
  });
}

/** What only the in-memory storage says: clip records need its group key. */
export function describeMemorySyncKey(): void {
  it("MemoryStorage refuses clip records without a group key", async () => {
    const storage = new MemoryStorage({});
    await expect(
      storage.commitSyncBatch({ clips: [record(generateGroupKey(), "c")], collections: [] }),
    ).rejects.toThrow("MemoryStorage needs setActiveGroupKey before handling clip records");
    await expect(storage.getClipRecords(["c"])).rejects.toThrow(
      "MemoryStorage needs setActiveGroupKey before handling clip records",
    );
  });
}
