// What only the SQL side of the storage has: statement shapes and chunking, busy retries with
// their back-off, the duplicate lookup's time limit, and the seam for device sync's statements.
// Runs over any SQL transport; the transport is wrapped to record calls and inject failures.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { pageLogEntries } from "../../errors/log";
import { clipOpener } from "../../runtime/runtimeContext";
import type { SqlBridge } from "../sqlBridge";
import { SqliteStorage } from "../sqliteStorage";
import { SYNC_UNAVAILABLE, type SyncStatements } from "../types";
import { makeClip } from "./fixtures";
import { recordingBridge, type RecordingBridge } from "./recordingBridge";

export function describeSqliteStatements(name: string, makeBridge: () => Promise<SqlBridge>): void {
  describe(`${name}: SQL statements`, () => {
    let group: GroupKey;
    let bridge: RecordingBridge;
    let storage: SqliteStorage;

    beforeEach(async () => {
      group = generateGroupKey();
      bridge = recordingBridge(await makeBridge());
      storage = new SqliteStorage({
        bridge,
        groupKey: () => group,
        decryptClip: clipOpener([group]),
        schemaMaintenance: false,
      });
      await storage.init();
    });

    afterEach(() => {
      vi.useRealTimers();
    });

    it.each([
      ["database is locked", 4, null, [40, 80, 160, 320]],
      ["cannot start a transaction within a transaction", 1, null, [40]],
      ["database is locked", 9, "database is locked", [40, 80, 160, 320, 640, 640, 640, 640]],
      ["SQLITE_BUSY (code: 5)", 9, "SQLITE_BUSY (code: 5)", [40, 80, 160, 320, 640, 640, 640, 640]],
      ["no such table: outbox", 1, "no such table: outbox", []],
    ])(
      "a commit meeting %j %i times: failure %j after waits of %j ms",
      async (message, times, failure, delays) => {
        vi.useFakeTimers();
        const logged = pageLogEntries().length;
        bridge.failNext("executeBatch", message, times);
        const start = Date.now();
        const outcome = storage.commitCapture(makeClip(group, "r1"), []).then(
          () => null,
          (error: Error) => error.message,
        );
        await vi.runAllTimersAsync();
        expect(await outcome).toBe(failure);
        const warnings = pageLogEntries()
          .slice(logged)
          .filter((entry) => entry.event === "storage.sqlite.busy");
        expect(warnings.map((w) => w.fields.delayMs)).toEqual(delays);
        expect(warnings.map((w) => w.fields.attempt)).toEqual(delays.map((_, i) => i + 1));
        expect(Date.now() - start).toBe(delays.reduce((a, b) => a + b, 0));
        expect(bridge.calls.filter((c) => c.kind === "executeBatch")).toHaveLength(
          delays.length + 1,
        );
        expect((await storage.getClip("r1")) !== null).toBe(failure === null);
      },
    );

    it("fails a stalled duplicate lookup after 5,000 ms without retrying it", async () => {
      vi.useFakeTimers();
      bridge.stall("select");
      const outcome = storage.findByHash("sha256:x").catch((error: Error) => error.message);
      await vi.advanceTimersByTimeAsync(4999);
      let settled = false;
      void outcome.then(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await outcome).toBe("findByHash timed out after 5000ms");
      expect(bridge.calls.filter((c) => c.kind === "select")).toHaveLength(1);
    });

    it("upserts 100 clips in statements of 47, 47 and 6 rows", async () => {
      await storage.upsertClips(Array.from({ length: 100 }, (_, i) => makeClip(group, `u${i}`)));
      const inserts = bridge.calls.filter(
        (c) => c.kind === "execute" && c.statements[0]!.sql.startsWith("INSERT INTO clips ("),
      );
      expect(inserts.map((c) => c.statements[0]!.params.length / 19)).toEqual([47, 47, 6]);
      const ftsInserts = bridge.calls.filter((c) =>
        c.statements[0]!.sql.startsWith("INSERT INTO clips_fts"),
      );
      expect(ftsInserts.map((c) => c.statements[0]!.params.length / 5)).toEqual([100]);
    });

    it("writes a capture, its outbox rows and its full-text row in one batch", async () => {
      await storage.commitCapture(makeClip(group, "c1"), [{ kind: "clip", clip: { id: "c1" } }]);
      const batches = bridge.calls.filter((c) => c.kind === "executeBatch");
      expect(batches).toHaveLength(1);
      expect(batches[0]!.statements.map((s) => s.sql.split(" (")[0])).toEqual([
        "INSERT INTO clips",
        "INSERT INTO outbox",
        "DELETE FROM clips_fts WHERE rowid IN",
        "DELETE FROM clips_fts WHERE rowid >=",
        "DELETE FROM clips_fts_rowid WHERE id IN",
        "INSERT INTO clips_fts",
        "INSERT INTO clips_fts_rowid",
      ]);
    });

    it("a bulk change rewrites its full-text rows by lists of ids, in its one batch", async () => {
      const clips = Array.from({ length: 450 }, (_, i) => makeClip(group, `m${i}`));
      await storage.commitClipMutations([...clips, clips[0]!], []);
      const batches = bridge.calls.filter((c) => c.kind === "executeBatch");
      expect(batches).toHaveLength(1);
      const statements = batches[0]!.statements;
      const deletes = statements.filter((s) => s.sql.startsWith("DELETE FROM clips_fts WHERE"));
      expect(deletes.map((s) => s.params.length)).toEqual([200, 200, 200, 200, 50, 50]);
      const inserts = statements.filter((s) => s.sql.startsWith("INSERT INTO clips_fts ("));
      expect(inserts.map((s) => s.params.length / 5)).toEqual([100, 100, 100, 100, 50]);
      const keys = statements.filter((s) => s.sql.startsWith("INSERT INTO clips_fts_rowid"));
      expect(keys.map((s) => s.params)).toEqual([[100], [100], [100], [100], [50]]);
    });

    it("finds a broken row past the first thousand, reading at most a thousand rows at once", async () => {
      await storage.upsertClips(Array.from({ length: 1000 }, (_, i) => makeClip(group, `v${i}`)));
      await storage.upsertClip(makeClip(group, "bad"));
      await bridge.execute("UPDATE clips SET meta = '[]' WHERE id = $1", ["bad"]);
      const read: number[] = [];
      const select = bridge.select.bind(bridge);
      bridge.select = async (sql, params) => {
        const rows = await select(sql, params);
        read.push(rows.length);
        return rows;
      };
      expect(await storage.listInvalidClipRecords()).toEqual([
        { id: "bad", columns: ["meta"], detectedAt: expect.any(String) },
      ]);
      expect(read).toEqual([1000, 1]);
    });

    it("deletes 401 clips in two batches of at most 400 ids", async () => {
      const ids = Array.from({ length: 401 }, (_, i) => `x${i}`);
      await storage.hardDelete(ids);
      const batches = bridge.calls.filter((c) => c.kind === "executeBatch");
      expect(batches.map((b) => b.statements[0]!.params.length)).toEqual([400, 1]);
    });

    it("binds a numbered parameter to the value its number names, wherever it first appears", async () => {
      await expect(bridge.select("SELECT $2 AS a, $1 AS b, $2 AS c", [1, 2])).resolves.toEqual([
        { a: 2, b: 1, c: 2 },
      ]);
      await expect(bridge.select("SELECT $3 AS a", [1])).rejects.toThrow(
        "Wrong number of parameters passed to query. Got 1, needed 3",
      );
    });

    it("sends id lists for json_each as JSON text, and an empty list works", async () => {
      await expect(storage.findByHashes([])).resolves.toEqual([]);
      const call = bridge.calls.at(-1)!;
      expect(call.statements[0]!.params).toEqual(["[]"]);
    });

    it("runs device sync's statements only when they are given, with its retries", async () => {
      await expect(storage.ensureSyncOrigin("o1")).rejects.toThrow(SYNC_UNAVAILABLE);
      const sync = {
        seedOrigin: (origin: string) => [
          { sql: "INSERT INTO sync_counter (id, origin) VALUES (1, $1)", params: [origin] },
        ],
        repointOrigin: (origin: string) => [
          { sql: "UPDATE sync_counter SET origin = $1 WHERE id = 1", params: [origin] },
        ],
      } as Partial<SyncStatements> as SyncStatements;
      const synced = new SqliteStorage({ bridge, groupKey: () => group, sync });
      bridge.failNext("select", "database is locked", 1);
      // Only timers are faked: a transport in another process still answers meanwhile.
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      const first = synced.ensureSyncOrigin("o1");
      let settled = false;
      void first.finally(() => (settled = true)).catch(() => {});
      while (!settled) {
        await vi.advanceTimersByTimeAsync(40);
        await new Promise((resolve) => setImmediate(resolve));
      }
      await first;
      vi.useRealTimers();
      await synced.ensureSyncOrigin("o1");
      await synced.ensureSyncOrigin("o2");
      const writes = bridge.calls
        .filter((c) => c.kind === "executeBatch")
        .map((c) => c.statements[0]!.sql.split(" ")[0]);
      expect(writes).toEqual(["INSERT", "UPDATE"]);
      expect(await synced.syncVector()).toEqual({});
    });
  });
}
