// Device sync's two heavy writes on the encrypted database of the bridge harness: seeding the
// origin of a 100,000-clip library (goal under 10 s) and committing a received batch of 200 clip
// records (goal: median under 50 ms). Figures (min / median / max) are printed below the table.
//
//     npx vitest bench --run apps/desktop/src/storage/syncStorage.bench.ts
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import type { ClipSyncRecord } from "@tarno/core/records";
import { clipOpener } from "../runtime/runtimeContext";
import { SQL_SYNC_STATEMENTS } from "./rows/syncStatements";
import { SqliteStorage } from "./sqliteStorage";
import { harnessBridge } from "./testing/harnessBridge";
import type { SyncVersion } from "./types";

console.debug = () => undefined;

const CLIPS = Number(process.env.TARNO_BENCH_LIBRARY ?? 100_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const BATCHES = 30;

const group = generateGroupKey();
const bridge = harnessBridge();
afterAll(() => bridge.close());
const storage = new SqliteStorage({
  bridge,
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
  sync: SQL_SYNC_STATEMENTS,
});
await storage.init();

// A tenth in 40 collections' worth of links, one in a hundred in Trash, one in fifty local-only.
await bridge.execute(
  "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, " +
    "expires_at, collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, " +
    "blob, html) " +
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1) " +
    "SELECT printf('bench-%06d', i), CASE WHEN i % 10 = 0 THEN 'link' ELSE 'text' END, " +
    "printf('body of clip %d with a few words', i), printf('clip %d', i), printf('clip %d', i), " +
    "CASE WHEN i % 50 = 0 THEN '{\"localOnly\":true}' ELSE '{}' END, 0, 0, 0, NULL, '[]', " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), " +
    "CASE WHEN i % 100 = 3 THEN '2026-01-02T00:00:00.000Z' END, " +
    "printf('sha256:%064d', i), '{\"counter\":1,\"deviceId\":\"bench\"}', '{}', NULL, NULL FROM n",
  [CLIPS],
);

// As in a library the core has opened: every full-text row keyed, so deletes look up by rowid.
await bridge.execute("INSERT INTO kv (key, value) VALUES ($1, $2)", [
  "fullTextRowKeys",
  JSON.stringify({ version: 1 }),
]);

const figures = new Map<string, number[]>();
const note = (name: string, ms: number) => figures.set(name, [...(figures.get(name) ?? []), ms]);
const sorted = (list: number[]) => [...list].sort((a, b) => a - b);
const median = (list: number[]) => sorted(list)[Math.floor(list.length / 2)]!;

const SEED = `ensureSyncOrigin on ${CLIPS} clips`;
const COMMIT = "commitSyncBatch of 200 clip records";

function received(batch: number): { clips: ClipSyncRecord[]; versions: SyncVersion[] } {
  const clips = Array.from({ length: 200 }, (_, i): ClipSyncRecord => {
    const id = `remote-${batch}-${i}`;
    const text = `received text ${batch} ${i} `.repeat(8);
    return {
      id,
      type: "text",
      text,
      preview: text.slice(0, 120),
      title: text.slice(0, 40),
      meta: { sourceApp: "gedit" },
      pinned: false,
      sensitive: false,
      ephemeral: false,
      collectionIds: [],
      createdAt: "2026-01-02T00:00:00.000Z",
      updatedAt: "2026-01-02T00:00:00.000Z",
      hash: `sha256:${String(batch * 1000 + i).padStart(64, "0")}`,
      fieldsClock: { counter: 3, deviceId: "peer" },
      members: {},
    };
  });
  const versions = clips.map((clip, i) => ({
    kind: "clip",
    id: clip.id,
    origin: "peer-origin1",
    seq: batch * 200 + i + 1,
  }));
  return { clips, versions };
}

describe("device sync writes (encrypted database)", () => {
  bench(
    "rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        await bridge.executeBatch([
          { sql: "DELETE FROM sync_counter", params: [] },
          { sql: "DELETE FROM sync_versions", params: [] },
          { sql: "DELETE FROM sync_vector", params: [] },
        ]);
        let start = performance.now();
        await storage.ensureSyncOrigin(`origin-${round}`);
        note(SEED, performance.now() - start);
        for (let batch = 0; batch < BATCHES; batch++) {
          const { clips, versions } = received(round * BATCHES + batch);
          const vector = { "peer-origin1": versions.at(-1)!.seq };
          start = performance.now();
          await storage.commitSyncBatch({ clips, collections: [], versions, vector });
          note(COMMIT, performance.now() - start);
        }
      }
      const versions = await bridge.select("SELECT COUNT(*) AS n FROM sync_versions", []);
      console.log(`versions after the last round: ${String(versions[0]?.n)}`);
      console.table(
        [...figures].map(([name, list]) => ({
          name,
          "min ms": sorted(list)[0]!.toFixed(1),
          "median ms": median(list).toFixed(1),
          "max ms": sorted(list).at(-1)!.toFixed(1),
          runs: list.length,
        })),
      );
    },
    { iterations: 1, warmupIterations: 0, time: 0, warmupTime: 0 },
  );
});
