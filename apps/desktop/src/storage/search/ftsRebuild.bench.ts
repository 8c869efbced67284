// The full-text rebuild of a 100,000-clip library on the encrypted database of the bridge
// harness, made by the core and by the pages, alternating with its floor: listing every clip in
// the same pages and making the same row texts, without writing. With TARNO_BENCH_PROFILE set, the time of each round is also split
// by bridge call (reads, batches of writes) and the time spent in the page between them.
//
//     npx vitest bench --run apps/desktop/src/storage/search/ftsRebuild.bench.ts
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../../runtime/runtimeContext";
import { harnessBridge } from "../testing/harnessBridge";
import { SqliteStorage } from "../sqliteStorage";

console.debug = () => undefined;

const CLIPS = Number(process.env.TARNO_BENCH_LIBRARY ?? 100_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const PROFILE = process.env.TARNO_BENCH_PROFILE !== undefined;
const WORDS = (
  "the meeting report budget review notes please send update team project deadline customer " +
  "invoice shipping order address call tomorrow lunch agenda draft final version feedback design"
).split(" ");
for (let i = 0; WORDS.length < 3000; i += 1) WORDS.push(`w${i.toString(36)}x`);

const group = generateGroupKey();
const bridge = harnessBridge();
afterAll(() => bridge.close());
const storage = new SqliteStorage({
  bridge,
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
});
await storage.init();

// Each clip: 12 to 60 words drawn with a skew towards the common ones; a tenth are links, one in
// fifty pinned, one in a hundred in Trash.
await bridge.execute("CREATE TABLE bench_words (k INTEGER PRIMARY KEY, w TEXT)", []);
await bridge.execute("INSERT INTO bench_words (k, w) SELECT key, value FROM json_each($1)", [
  JSON.stringify(WORDS),
]);
await bridge.execute(
  "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, " +
    "expires_at, collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, " +
    "blob, html) " +
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1), " +
    "w(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM w WHERE k < 60), " +
    "t(i, body) AS (SELECT i, (SELECT group_concat(v.w, ' ') FROM (SELECT k, " +
    "(abs(random()) % 1000000) / 1000000.0 AS r FROM w WHERE k <= 12 + (i * 7919) % 49) AS p " +
    `JOIN bench_words v ON v.k = CAST(${WORDS.length} * p.r * p.r * p.r AS INTEGER)) FROM n) ` +
    "SELECT printf('bench-%06d', i), CASE WHEN i % 10 = 0 THEN 'link' ELSE 'text' END, body, " +
    'substr(body, 1, 120), substr(body, 1, 40), \'{"sourceApp":"gedit"}\', ' +
    "CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END, 0, 0, NULL, '[]', " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), " +
    "CASE WHEN i % 100 = 3 THEN '2026-01-02T00:00:00.000Z' END, " +
    "printf('sha256:%064d', i), '{\"counter\":1,\"deviceId\":\"bench\"}', '{}', NULL, NULL FROM t",
  [CLIPS],
);

// Time inside each kind of bridge call, summed per round.
const spent = { select: 0, batch: 0, execute: 0 };
if (PROFILE) {
  for (const name of ["select", "executeBatch", "execute"] as const) {
    const original = bridge[name].bind(bridge) as (...args: unknown[]) => Promise<unknown>;
    const slot = name === "executeBatch" ? "batch" : name;
    (bridge as unknown as Record<string, unknown>)[name] = async (...args: unknown[]) => {
      const start = performance.now();
      try {
        return await original(...args);
      } finally {
        spent[slot] += performance.now() - start;
      }
    };
  }
}

const figures = new Map<string, number[]>();
const note = (name: string, ms: number) => figures.set(name, [...(figures.get(name) ?? []), ms]);
const timed = async (name: string, work: () => Promise<unknown>) => {
  spent.select = spent.batch = spent.execute = 0;
  const start = performance.now();
  await work();
  const wall = performance.now() - start;
  note(name, wall);
  if (PROFILE) {
    note(`${name}: reads`, spent.select);
    note(`${name}: writes`, spent.batch + spent.execute);
    note(`${name}: in the page`, wall - spent.select - spent.batch - spent.execute);
  }
};

let listedChars = 0;
const listAll = async () => {
  for (let after = 0; ;) {
    const rows = await bridge.select(
      "SELECT rowid AS walk_rowid, * FROM clips WHERE rowid > $1 ORDER BY rowid LIMIT 1000",
      [after],
    );
    if (rows.length === 0) break;
    after = Number(rows[rows.length - 1]!.walk_rowid);
    for (const clip of storage.projectClips(rows, group)) {
      listedChars += storage.ftsPreviewText(clip).length + storage.bodyText(clip).length;
    }
  }
};

describe(`full-text rebuild of ${CLIPS} clips (encrypted database)`, () => {
  bench(
    "alternating rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        const series: [string, () => Promise<unknown>][] = [
          ["rebuild of every full-text row", () => storage.rebuildSearchIndex()],
          ["listing every clip (floor)", listAll],
          ["the same rebuild made in the pages", () => storage.index.rebuildFtsIndexInPages()],
        ];
        // Rotated, so no series always runs on a warm cache.
        for (let i = 0; i < series.length; i++) {
          const [name, work] = series[(round + i) % series.length]!;
          await timed(name, work);
        }
        if (PROFILE) {
          // What the database alone takes to index the same texts (the bench stores them open).
          await timed("the rows by one statement in the database", async () => {
            await bridge.execute("DELETE FROM clips_fts", []);
            await bridge.execute(
              "INSERT INTO clips_fts (id, title, preview, type, body) SELECT id, title, preview, " +
                "type, content FROM clips WHERE deleted_at IS NULL",
              [],
            );
          });
          await storage.rebuildSearchIndex();
        }
      }
      const rows = await bridge.select("SELECT COUNT(*) AS n FROM clips_fts", []);
      const floor = median(figures.get("listing every clip (floor)")!);
      console.log(`full-text rows: ${String(rows[0]?.n)}; listed ${listedChars} characters`);
      console.table(
        [...figures].map(([name, list]) => {
          const sorted = [...list].sort((a, b) => a - b);
          return {
            figure: name,
            min: sorted[0]!.toFixed(0),
            median: median(sorted).toFixed(0),
            p95: sorted[Math.ceil(sorted.length * 0.95) - 1]!.toFixed(0),
            max: sorted.at(-1)!.toFixed(0),
            "× floor": (median(sorted) / floor).toFixed(2),
          };
        }),
      );
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});

function median(list: readonly number[]): number {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}
