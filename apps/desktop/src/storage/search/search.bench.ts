// Search over a library of 100,000 realistic clips on the encrypted database of the bridge
// harness: keyword search (full-text candidates plus the scorer) beside the full-text table's
// own ranking and the statement that joins every match to its clip, the in-memory scorer over
// 10,000 clips beside a plain substring scan, the meaning query on the vector table beside a plain
// scan of the same vectors, the full-text rebuild, the rewrite of one clip's full-text row by its
// key beside the earlier scan by id, and the keying of a library's rows with the derived-data
// clean-up.
// The library is made inside the database by one statement, so it takes seconds, not minutes.
//
//     npx vitest bench --run apps/desktop/src/storage/search/search.bench.ts
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { rankKeywordHits, type SearchDoc, foldForSearch } from "@tarno/core/search";
import { clipOpener } from "../../runtime/runtimeContext";
import { matchExpression } from "./sqlSearch";
import { harnessBridge } from "../testing/harnessBridge";
import { SqliteStorage } from "../sqliteStorage";
import { TEST_DIMENSIONS } from "./testEmbedder";

console.debug = () => undefined;

const CLIPS = 100_000;
const SYLLABLES = "ka lo mi ren tu sa vel dor in pra les ton mar qui ba fe".split(" ");
// Ordinary words first, so the skewed pick below makes them the common ones.
const VOCABULARY = [
  ..."the meeting report budget review notes please send update team project deadline customer invoice shipping order address call tomorrow lunch agenda draft final version feedback design release issue fixed thanks regards".split(
    " ",
  ),
];
for (let i = 0; VOCABULARY.length < 3000; i += 1) {
  const a = SYLLABLES[i % SYLLABLES.length]!;
  const b = SYLLABLES[Math.floor(i / SYLLABLES.length) % SYLLABLES.length]!;
  const c = SYLLABLES[Math.floor(i / 256) % SYLLABLES.length]!;
  VOCABULARY.push(`${a}${b}${c}${i % 7 === 0 ? "s" : ""}`);
}
const RARE = "zanzibar";

const group = generateGroupKey();
const bridge = harnessBridge();
const storage = new SqliteStorage({
  bridge,
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  embeddingVersion: async () => "bench-model",
  schemaMaintenance: false,
});
await storage.init();

// Each clip: 12 to 60 words drawn with a skew towards the common ones; every 10,000th names the
// rare word; a tenth are links, a twentieth code; one in fifty pinned.
const seeded = Date.now();
await bridge.execute("CREATE TABLE bench_words (k INTEGER PRIMARY KEY, w TEXT)", []);
await bridge.execute("INSERT INTO bench_words (k, w) SELECT key, value FROM json_each($1)", [
  JSON.stringify(VOCABULARY),
]);
await bridge.execute(
  "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, " +
    "expires_at, collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, " +
    "blob, html) " +
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1), " +
    "w(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM w WHERE k < 60), " +
    "t(i, body) AS (SELECT i, (SELECT group_concat(v.w, ' ') FROM (SELECT k, " +
    "(abs(random()) % 1000000) / 1000000.0 AS r FROM w WHERE k <= 12 + (i * 7919) % 49) AS p " +
    `JOIN bench_words v ON v.k = CAST(${VOCABULARY.length} * p.r * p.r * p.r AS INTEGER)) || ` +
    `CASE WHEN i % 10000 = 7 THEN ' ${RARE}' ELSE '' END FROM n) ` +
    "SELECT printf('bench-%06d', i), CASE WHEN i % 10 = 0 THEN 'link' WHEN i % 20 = 1 THEN 'code' " +
    "ELSE 'text' END, body, substr(body, 1, 120), substr(body, 1, 40), '{\"sourceApp\":\"gedit\"}', " +
    "CASE WHEN i % 50 = 0 THEN 1 ELSE 0 END, 0, 0, NULL, '[]', " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', '2026-01-01', printf('-%d minutes', i)), NULL, " +
    "printf('sha256:%064d', i), '{\"counter\":1,\"deviceId\":\"bench\"}', '{}', NULL, NULL FROM t",
  [CLIPS],
);
const seedMs = Date.now() - seeded;

const timed = async (work: () => Promise<unknown>) => {
  const start = performance.now();
  await work();
  return performance.now() - start;
};
const rebuilds: number[] = [];
// Its floor: the same walk over every clip and the same row texts, without writing.
const listings: number[] = [];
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
for (let i = 0; i < 2; i += 1) {
  rebuilds.push(await timed(() => storage.rebuildSearchIndex()));
  listings.push(await timed(listAll));
}

// Vectors: 1,100 random directions combined into 100,000 clustered unit vectors.
const random = (() => {
  let state = 42;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296 - 0.5;
  };
})();
const randomVector = (scale: number) =>
  Array.from({ length: TEST_DIMENSIONS }, () => random() * scale);
await storage.index.ensureVectorTable(TEST_DIMENSIONS);
await bridge.execute("CREATE TABLE bench_base (i INTEGER PRIMARY KEY, v BLOB)", []);
for (let i = 0; i < 1100; i += 100) {
  await bridge.executeBatch(
    Array.from({ length: 100 }, (_, j) => ({
      sql: "INSERT INTO bench_base (i, v) VALUES ($1, vec_f32($2))",
      params: [i + j, JSON.stringify(randomVector(i + j < 1000 ? 1 : 0.5))],
    })),
  );
}
const vectorsSeeded = Date.now();
await bridge.execute(
  "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) " +
    "SELECT vec_normalize(vec_add(a.v, b.v)), c.id, c.type, c.pinned FROM clips c " +
    "JOIN bench_base a ON a.i = CAST(substr(c.id, 7) AS INTEGER) % 1000 " +
    "JOIN bench_base b ON b.i = 1000 + CAST(substr(c.id, 7) AS INTEGER) / 1000 % 100",
  [],
);
// The floor of the meaning query: the same vectors in a plain table, scanned with a distance.
await bridge.execute(
  "CREATE TABLE bench_plain AS SELECT clip_id, embedding FROM clip_search_vectors",
  [],
);
const vectorSeedMs = Date.now() - vectorsSeeded;
const query = JSON.stringify(randomVector(1));

const samples = new Map<string, number[]>();
const sample = (name: string) => async (work: () => Promise<unknown>) => {
  const ms = await timed(work);
  const list = samples.get(name) ?? [];
  list.push(ms);
  samples.set(name, list);
};

const keywordQueries: [string, string][] = [
  ["rare word", RARE],
  ["common word", "meeting"],
  ["two words", `${VOCABULARY[40]} ${VOCABULARY[80]}`],
];

// The floor: the full-text table's own best 50 by rank, without a clip.
async function bareFullText(text: string) {
  return bridge.select(
    "SELECT rowid, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS rank FROM clips_fts " +
      "WHERE clips_fts MATCH $1 ORDER BY rank LIMIT $2",
    [matchExpression(text), 50],
  );
}

// Every match joined to its clip before the ordering, as the search once ran it.
async function everyMatchJoined(text: string) {
  return bridge.select(
    "SELECT c.*, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS rank FROM clips_fts " +
      "JOIN clips c ON c.id = clips_fts.id WHERE clips_fts MATCH $1 AND c.deleted_at IS NULL " +
      "AND (c.expires_at IS NULL OR c.expires_at > $2) ORDER BY rank ASC, c.updated_at DESC LIMIT $3",
    [matchExpression(text), new Date().toISOString(), 50],
  );
}

for (const [name, text] of keywordQueries) {
  describe(`keyword search over ${CLIPS} clips: ${name}`, () => {
    bench(
      "searchFts with the scorer",
      () => sample(`${name}: searchFts`)(() => storage.searchClips(text)),
      {
        iterations: 60,
        warmupIterations: 5,
      },
    );
    bench(
      "the full-text table's own ranking (floor)",
      () => sample(`${name}: floor`)(() => bareFullText(text)),
      {
        iterations: 60,
        warmupIterations: 5,
      },
    );
    bench(
      "every match joined to its clip",
      () => sample(`${name}: every match joined`)(() => everyMatchJoined(text)),
      {
        iterations: 60,
        warmupIterations: 5,
      },
    );
  });
}

// In memory: docs as the in-memory storage makes them, from 10,000 generated clips.
const memoryDocs: SearchDoc[] = (
  await bridge.select("SELECT id, title, preview, type, pinned FROM clips LIMIT 10000", [])
).map((row) => ({
  id: String(row.id),
  title: String(row.title),
  preview: String(row.preview),
  type: String(row.type),
  pinned: row.pinned === 1,
  collectionIds: [],
  collectionNames: [],
  body: "",
  ocrText: "",
  topics: [],
  searchText: "",
  aiText: "",
  sourceApp: "gedit",
}));

describe("in-memory scorer over 10,000 clips", () => {
  bench(
    "rankKeywordHits, a word with a typo",
    () => sample("memory: scorer")(async () => rankKeywordHits(memoryDocs, "meetign report")),
    { iterations: 40, warmupIterations: 3 },
  );
  bench(
    "folded substring scan (floor)",
    () =>
      sample("memory: floor")(async () =>
        memoryDocs.filter((doc) => foldForSearch(`${doc.title} ${doc.preview}`).includes("report")),
      ),
    { iterations: 40, warmupIterations: 3 },
  );
});

describe(`meaning query over ${CLIPS} × ${TEST_DIMENSIONS} vectors`, () => {
  bench(
    "searchVectorIndex, k = 30 for a limit of 10",
    () =>
      sample("meaning: vec0")(() =>
        storage.searchVectorIndex(JSON.parse(query) as number[], { limit: 10 }),
      ),
    { iterations: 30, warmupIterations: 3 },
  );
  bench(
    "plain scan with vec_distance_l2, k = 10 (floor)",
    () =>
      sample("meaning: floor")(() =>
        bridge.select(
          "SELECT clip_id, vec_distance_l2(embedding, vec_f32($1)) AS d FROM bench_plain ORDER BY d LIMIT 10",
          [query],
        ),
      ),
    { iterations: 30, warmupIterations: 3 },
  );
});

// What the reader's page cache does to the meaning query: the 100,000 vectors take about
// 153 MB, more than the reader keeps (64 MB), so every scan decrypts them again.
describe("meaning query with a 256 MB reader cache (experiment)", () => {
  let cached = false;
  bench(
    "searchVectorIndex, k = 30",
    async () => {
      if (!cached) {
        cached = true;
        await bridge.select("PRAGMA cache_size = -262144", []).catch((error: unknown) => {
          console.log(`cache_size refused: ${String(error)}`);
        });
      }
      await sample("meaning: vec0, 256 MB cache")(() =>
        storage.searchVectorIndex(JSON.parse(query) as number[], { limit: 10 }),
      );
    },
    { iterations: 30, warmupIterations: 3 },
  );
});

// Rewriting one clip's full-text row, as every single-clip write does: the row found by its key,
// beside the statement that looked for it by id, a scan of the whole table (as before the keys).
const rewritten = storage.projectClips(
  await bridge.select("SELECT * FROM clips WHERE rowid % 2500 = 7 ORDER BY rowid", []),
  group,
);
describe(`rewriting one clip's full-text row among ${CLIPS}`, () => {
  let turn = 0;
  bench(
    "by key and by id, alternating",
    async () => {
      const clip = rewritten[turn % rewritten.length]!;
      const inserts = storage.index.ftsInserts([clip], new Map());
      const byKey = () => bridge.executeBatch([...storage.index.ftsDeletes([clip.id]), ...inserts]);
      const byId = () =>
        bridge.executeBatch([
          { sql: "DELETE FROM clips_fts WHERE id = $1", params: [clip.id] },
          { sql: "DELETE FROM clips_fts_rowid WHERE id = $1", params: [clip.id] },
          ...inserts,
        ]);
      const both: [string, () => Promise<unknown>][] = [
        ["one row: by key", byKey],
        ["one row: by id, a scan (before)", byId],
      ];
      for (const [name, work] of turn % 2 === 0 ? both : both.reverse()) await sample(name)(work);
      turn += 1;
    },
    { iterations: 40, warmupIterations: 2 },
  );
});

// Keying a library from before the keys (once per library, at start) and the derived-data
// clean-up that reconciles the keys, beside the clean-up's earlier single statement.
describe(`keying and clean-up of ${CLIPS} full-text rows`, () => {
  bench(
    "keying, clean-up, earlier clean-up statement",
    async () => {
      await bridge.execute("DELETE FROM clips_fts_rowid", []);
      await bridge.execute("DELETE FROM kv WHERE key = 'fullTextRowKeys'", []);
      await sample("keying every row (once)")(() => storage.index.keyRows());
      await sample("derived-data clean-up")(() => storage.garbageCollectDerived());
      await sample("clean-up: earlier statement (floor)")(() =>
        bridge.execute("DELETE FROM clips_fts WHERE id NOT IN (SELECT id FROM clips)", []),
      );
    },
    { iterations: 3, warmupIterations: 0 },
  );
});

afterAll(() => {
  const pct = (sorted: number[], p: number) =>
    sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
  const line = (name: string, list: number[]) => {
    const sorted = [...list].sort((a, b) => a - b);
    return `${name.padEnd(34)} n=${String(sorted.length).padStart(3)} min ${sorted[0]!.toFixed(2)} ms, p50 ${pct(sorted, 50).toFixed(2)} ms, p95 ${pct(sorted, 95).toFixed(2)} ms, max ${sorted[sorted.length - 1]!.toFixed(2)} ms`;
  };
  const out = [
    `listed ${listedChars} characters of full-text rows`,
    `seeding ${CLIPS} clips: ${seedMs} ms; vectors: ${vectorSeedMs} ms`,
  ];
  out.push(line("rebuild of every full-text row", rebuilds));
  out.push(line("listing every clip (floor)", listings));
  for (const [name, list] of samples) out.push(line(name, list));
  const median = (list: number[] | undefined) =>
    list
      ? pct(
          [...list].sort((x, y) => x - y),
          50,
        )
      : NaN;
  for (const [name] of keywordQueries) {
    const searched = median(samples.get(`${name}: searchFts`));
    const floor = median(samples.get(`${name}: floor`));
    const joined = median(samples.get(`${name}: every match joined`));
    out.push(
      `${name}: median ratio to floor ${(searched / floor).toFixed(2)}, ` +
        `to every match joined ${(searched / joined).toFixed(2)}`,
    );
  }
  console.log(out.join("\n"));
  bridge.close();
});
