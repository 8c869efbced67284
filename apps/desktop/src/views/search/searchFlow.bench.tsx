// Keystroke to results drawn over 100,000 clips on the encrypted database of the bridge harness:
// the library view's search flow (80 ms debounce, plan, search, cards, one page of 180 drawn by
// React) through the clip store and through the route the main window takes with search by
// meaning off (plain words to the core's library_search), and the route it takes with search by
// meaning on (words and the query's vector blended, over 100,000 vectors of 384 numbers), beside a
// floor: the same debounce and the storage's own answer with nothing built on it (for the meaning
// route, the storage's own blended answer). Common, paired and rare words and a pure filter query
// take turns. The query's vector comes from the deterministic test embedder: the model's own
// embedding of a query is measured by the core's model benchmark.
//
//     npx vitest bench --run apps/desktop/src/views/search/searchFlow.bench.tsx
import { useEffect } from "react";
import { createRoot } from "react-dom/client";
import { afterAll, bench, describe } from "vitest";
import { toClipCard, type CardContext } from "@tarno/core/card";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../../runtime/runtimeContext";
import { harnessBridge } from "../../storage/testing/harnessBridge";
import { SqliteStorage } from "../../storage/sqliteStorage";
import { libraryApi, resetLibraryApiForTests } from "../../library/libraryApi";
import { searchClipStore, type StoreSearchDeps } from "../../store/search";
import { searchForView, type ViewSearchDeps, type ViewSearchOptions } from "./route";
import { TEST_DIMENSIONS, testEmbedder } from "../../storage/search/testEmbedder";
import { SEARCH_DEBOUNCE_MS, useSearchFlow, type SearchFlow } from "./useSearchFlow";

console.debug = () => undefined;
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

const CLIPS = 100_000;
const WORDS =
  "the meeting report budget review notes please send update team project deadline customer invoice shipping order address call tomorrow lunch agenda draft final version feedback design release issue fixed thanks regards".split(
    " ",
  );
const RARE = "zanzibar";

const group = generateGroupKey();
const bridge = harnessBridge();
const storage = new SqliteStorage({
  bridge,
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  // Asked only on the meaning route.
  embedText: testEmbedder(),
  embeddingVersion: async () => "bench-model",
  schemaMaintenance: false,
});
await storage.init();

// Each clip: 8 to 40 words with a skew towards the first ones; every 10,000th names the rare
// word; a tenth are links.
const seeded = Date.now();
await bridge.execute("CREATE TABLE bench_words (k INTEGER PRIMARY KEY, w TEXT)", []);
await bridge.execute("INSERT INTO bench_words (k, w) SELECT key, value FROM json_each($1)", [
  JSON.stringify(WORDS),
]);
await bridge.execute(
  "INSERT INTO clips (id, type, content, preview, title, meta, pinned, sensitive, ephemeral, " +
    "expires_at, collection_ids, created_at, updated_at, deleted_at, hash, fields_clock, members, " +
    "blob, html) " +
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $1), " +
    "w(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM w WHERE k < 40), " +
    "t(i, body) AS (SELECT i, (SELECT group_concat(v.w, ' ') FROM (SELECT k, " +
    "(abs(random()) % 1000000) / 1000000.0 AS r FROM w WHERE k <= 8 + (i * 7919) % 33) AS p " +
    `JOIN bench_words v ON v.k = CAST(${WORDS.length} * p.r * p.r AS INTEGER)) || ` +
    `CASE WHEN i % 10000 = 7 THEN ' ${RARE}' ELSE '' END FROM n) ` +
    "SELECT printf('bench-%06d', i), CASE WHEN i % 10 = 0 THEN 'link' ELSE 'text' END, body, " +
    "substr(body, 1, 120), substr(body, 1, 40), '{\"sourceApp\":\"gedit\"}', 0, 0, 0, NULL, '[]', " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', i)), " +
    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', printf('-%d minutes', i)), NULL, " +
    "printf('sha256:%064d', i), '{\"counter\":1,\"deviceId\":\"bench\"}', '{}', NULL, NULL FROM t",
  [CLIPS],
);
await storage.rebuildSearchIndex();

// Vectors: 1,100 random directions combined into 100,000 clustered unit vectors.
const random = (() => {
  let state = 42;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296 - 0.5;
  };
})();
await storage.index.ensureVectorTable(TEST_DIMENSIONS);
await bridge.execute("CREATE TABLE bench_base (i INTEGER PRIMARY KEY, v BLOB)", []);
for (let i = 0; i < 1100; i += 100) {
  await bridge.executeBatch(
    Array.from({ length: 100 }, (_, j) => ({
      sql: "INSERT INTO bench_base (i, v) VALUES ($1, vec_f32($2))",
      params: [i + j, JSON.stringify(Array.from({ length: TEST_DIMENSIONS }, () => random()))],
    })),
  );
}
// In parts: one statement over every clip outlasts the harness's limit on a busy machine.
for (let from = 1; from <= CLIPS; from += 10_000) {
  await bridge.execute(
    "INSERT INTO clip_search_vectors (embedding, clip_id, clip_type, pinned) " +
      "SELECT vec_normalize(vec_add(a.v, b.v)), c.id, c.type, c.pinned FROM clips c " +
      "JOIN bench_base a ON a.i = CAST(substr(c.id, 7) AS INTEGER) % 1000 " +
      "JOIN bench_base b ON b.i = 1000 + CAST(substr(c.id, 7) AS INTEGER) / 1000 % 100 " +
      "WHERE c.rowid BETWEEN $1 AND $2",
    [from, from + 9_999],
  );
}
const seedMs = Date.now() - seeded;

const context: CardContext = {
  sealer: storage,
  group,
  concealSecretsByDefault: true,
  devicePlatforms: new Map(),
  platform: "linux",
  now: new Date(),
};
const deps: StoreSearchDeps = {
  storage,
  loaded: () => undefined,
  card: (clip, enrichment) => toClipCard(clip, context, enrichment),
  // The main window's default: search by meaning off.
  settings: () => ({ aiEnrichmentEnabled: false, aiEmbeddingsEnabled: false }),
  now: () => new Date(),
  vocabulary: () => ({ apps: ["gedit"], devices: [], collections: [] }),
  pendingIds: () => new Set(),
  rejectedIds: () => [],
};

// The native route: plain words go to the core's library_search, as with search by meaning off.
resetLibraryApiForTests((command, args) => bridge.command(command, args));
const viewDeps: ViewSearchDeps = {
  settings: deps.settings,
  storeSearch: (text, options) => searchClipStore(deps, text, options),
  nativeSearch: (text, query) => libraryApi.search(text, query),
};
// Search by meaning on: the main window's route sends every query to the clip store's blend.
const meaningSettings = () => ({ aiEnrichmentEnabled: true, aiEmbeddingsEnabled: true });
const meaningDeps: StoreSearchDeps = { ...deps, settings: meaningSettings };
const meaningViewDeps: ViewSearchDeps = {
  ...viewDeps,
  settings: meaningSettings,
  storeSearch: (text, options) => searchClipStore(meaningDeps, text, options),
};
const routes = {
  store: (text: string, options: ViewSearchOptions) => searchClipStore(deps, text, options),
  native: (text: string, options: ViewSearchOptions) => searchForView(viewDeps, text, options),
  meaning: (text: string, options: ViewSearchOptions) =>
    searchForView(meaningViewDeps, text, options),
};

let drawn: ((flow: SearchFlow) => void) | null = null;
let cleared: (() => void) | null = null;

function Probe({ query, route }: { query: string; route: keyof typeof routes }) {
  const flow = useSearchFlow({
    query,
    view: { key: "all" },
    cards: [],
    collections: [],
    search: routes[route],
  });
  useEffect(() => {
    if (flow.results !== null && !flow.loading && flow.searchText === query.trim()) drawn?.(flow);
    if (flow.results === null && flow.searchText === "") cleared?.();
  }, [flow, query]);
  return (
    <ul>
      {(flow.results ?? []).map((card) => (
        <li key={card.id}>
          <strong>{card.title}</strong> {card.preview}
        </li>
      ))}
    </ul>
  );
}

const host = document.createElement("div");
document.body.append(host);
const root = createRoot(host);
root.render(<Probe query="" route="store" />);

const samples = new Map<string, number[]>();
const record = (name: string, ms: number) => {
  const list = samples.get(name) ?? [];
  list.push(ms);
  samples.set(name, list);
};

// Each keystroke starts from a cleared box, so no run answers from the last one.
async function keystroke(name: string, query: string, route: keyof typeof routes): Promise<void> {
  const done = new Promise<SearchFlow>((resolve) => (drawn = resolve));
  const start = performance.now();
  root.render(<Probe query={query} route={route} />);
  const flow = await done;
  // Paint: the frame after React committed.
  await new Promise((resolve) => requestAnimationFrame(resolve));
  record(`${name}: keystroke → drawn (${route})`, performance.now() - start);
  if (flow.results === null) throw new Error("no results");
  drawn = null;
  const empty = new Promise<void>((resolve) => (cleared = resolve));
  root.render(<Probe query="" route={route} />);
  await empty;
  cleared = null;
}

async function floor(name: string, work: () => Promise<unknown>): Promise<void> {
  const start = performance.now();
  await new Promise((resolve) => setTimeout(resolve, SEARCH_DEBOUNCE_MS));
  await work();
  record(`${name}: floor`, performance.now() - start);
}

const meaningFloor = (text: string) =>
  storage.searchClips(text, { limit: 181, semantic: true, semanticQuery: text });

const queries: [string, string, () => Promise<unknown>][] = [
  ["common word", "meeting", () => storage.searchClips("meeting", { limit: 181 })],
  ["two words", "invoice shipping", () => storage.searchClips("invoice shipping", { limit: 181 })],
  ["rare word", RARE, () => storage.searchClips(RARE, { limit: 181 })],
  ["pure filter", "links", () => storage.listClips({ types: ["link"], limit: 181 })],
];

for (const [name, query, bare] of queries) {
  describe(`search flow over ${CLIPS} clips: ${name}`, () => {
    // One bench alternates the two, so both see the same machine load.
    bench(
      "keystroke → results drawn, then the floor",
      async () => {
        await keystroke(name, query, "store");
        await floor(name, bare);
        await keystroke(name, query, "native");
        if (name === "pure filter") return;
        await floor(`${name} by meaning`, () => meaningFloor(query));
        await keystroke(name, query, "meaning");
      },
      { iterations: 30, warmupIterations: 2 },
    );
  });
}

afterAll(() => {
  const pct = (sorted: number[], p: number) =>
    sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
  const out = [`seeding ${CLIPS} clips with their full-text rows: ${seedMs} ms`];
  for (const [name, list] of samples) {
    const sorted = [...list].sort((a, b) => a - b);
    out.push(
      `${name.padEnd(40)} n=${String(sorted.length).padStart(3)} min ${sorted[0]!.toFixed(1)} ms, p50 ${pct(sorted, 50).toFixed(1)} ms, p95 ${pct(sorted, 95).toFixed(1)} ms, max ${sorted[sorted.length - 1]!.toFixed(1)} ms`,
    );
  }
  for (const [name] of queries) {
    for (const route of Object.keys(routes)) {
      const floorName = route === "meaning" ? `${name} by meaning: floor` : `${name}: floor`;
      const b = [...(samples.get(floorName) ?? [])].sort((x, y) => x - y);
      const a = [...(samples.get(`${name}: keystroke → drawn (${route})`) ?? [])].sort(
        (x, y) => x - y,
      );
      if (a.length && b.length) {
        out.push(
          `${name} (${route}): median ratio to floor ${(pct(a, 50) / pct(b, 50)).toFixed(2)}`,
        );
      }
    }
  }
  console.log(out.join("\n"));
  root.unmount();
  bridge.close();
});
