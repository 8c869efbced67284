// The search index on the real encrypted database (sqlite-vec included), through the bridge
// harness: what each writer leaves in the full-text and vector tables.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { pageLogEntries } from "../../errors/log";
import { clipOpener } from "../../runtime/runtimeContext";
import { makeClip } from "../testing/fixtures";
import { harnessBridge, type HarnessBridge } from "../testing/harnessBridge";
import { SqliteStorage } from "../sqliteStorage";
import { testEmbedder, type TestEmbedder } from "./testEmbedder";

let bridge: HarnessBridge;
let group: GroupKey;
let storage: SqliteStorage;
let embed: TestEmbedder;
let fullText: boolean;
let modelVersion: string;

function open(): SqliteStorage {
  return new SqliteStorage({
    bridge,
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => fullText,
    embedText: embed,
    embeddingVersion: async () => modelVersion,
  });
}

beforeEach(async () => {
  bridge = harnessBridge();
  group = generateGroupKey();
  embed = testEmbedder();
  fullText = true;
  modelVersion = "model-1";
  storage = open();
  await storage.init();
});

afterEach(() => bridge.close());

const clip = (id: string, fields: Partial<Clip> & { text?: string } = {}) =>
  makeClip(group, id, fields);

async function ftsRow(id: string) {
  const rows = await bridge.select("SELECT title, preview, body FROM clips_fts WHERE id = $1", [
    id,
  ]);
  return (rows[0] as { title: string; preview: string; body: string } | undefined) ?? null;
}

async function vectorRow(id: string) {
  const rows = await bridge
    .select("SELECT clip_id, pinned FROM clip_search_vectors WHERE clip_id = $1", [id])
    .catch(() => []);
  return (rows[0] as { clip_id: string; pinned: number } | undefined) ?? null;
}

/** How many vectors are stored; null while there is no vector table. */
async function vectorCount(): Promise<number | null> {
  const rows = await bridge
    .select("SELECT count(*) AS n FROM clip_search_vectors", [])
    .catch(() => null);
  return rows ? Number(rows[0]!.n) : null;
}

const resets = () =>
  pageLogEntries()
    .filter((entry) => entry.event === "semantic.index.reset")
    .map((entry) => entry.fields);

// Vectors come from the real embedding model, which a loaded machine can hold up for seconds.
const EMBEDDED = { timeout: 30_000, interval: 50 };

describe("full-text rows", () => {
  it("gives a sensitive clip title, search words and snippet words only, and no vector", async () => {
    const secret = clip("s1", {
      type: "password",
      sensitive: true,
      title: "Bank login",
      text: "hunter2",
      meta: { sensitiveReason: "credential", snippet: { folder: "Banking" } },
    });
    await storage.commitCapture(secret, []);
    await storage.commitCapture(clip("open1", { text: "an open clip" }), []);
    await vi.waitFor(async () => expect(await vectorRow("open1")).not.toBeNull(), EMBEDDED);
    const row = await ftsRow("s1");
    expect(row).toEqual({
      title: "Bank login",
      preview: expect.stringMatching(/^password secret credential .* Banking Banking$/),
      body: "",
    });
    expect(row!.preview).not.toContain("hunter2");
    expect(await vectorRow("s1")).toBeNull();
    expect(embed.calls.some((call) => call.text.includes("Bank"))).toBe(false);
  });

  it("keeps one row when two enrichment saves of a clip renew it at once", async () => {
    const picture = clip("e1", { type: "image", text: "", title: "Image" });
    await storage.commitCapture(picture, []);
    const saved = (ocrText: string) =>
      storage.saveClipAiEnrichment({
        clipId: "e1",
        labels: [],
        ocrText,
        model: "m",
        updatedAt: "2025-02-01T00:00:00.000Z",
      });
    await Promise.all([saved("INVOICE 4471"), saved("INVOICE 4471")]);
    const rows = await bridge.select("SELECT preview FROM clips_fts WHERE id = $1", ["e1"]);
    expect(rows).toHaveLength(1);
    expect(String(rows[0]!.preview)).toContain("INVOICE 4471");
  });

  it("has no row for a trashed clip and writes it again on restore", async () => {
    const live = clip("t1", { text: "trash me" });
    await storage.commitCapture(live, []);
    await storage.commitClipMutations([{ ...live, deletedAt: "2025-02-01T00:00:00.000Z" }], []);
    expect(await ftsRow("t1")).toBeNull();
    await storage.commitClipMutations([live], []);
    expect(await ftsRow("t1")).toMatchObject({ title: "trash me", body: "trash me" });
  });

  it("fills body for every live clip when full-text search is turned on, empties it when off", async () => {
    fullText = false;
    await storage.upsertClips([clip("f1", { text: "alpha" }), clip("f2", { text: "beta" })]);
    expect((await ftsRow("f1"))!.body).toBe("");
    fullText = true;
    await storage.rebuildSearchIndex();
    expect((await ftsRow("f1"))!.body).toBe("alpha");
    expect((await ftsRow("f2"))!.body).toBe("beta");
    fullText = false;
    await storage.rebuildSearchIndex();
    expect((await ftsRow("f2"))!.body).toBe("");
  });

  it.each([
    ["a version other than 3", { version: 2 }, true],
    ["no version", null, true],
    ["version 3 and rows present", { version: 3 }, false],
  ])("rebuilds at start-up with %s", async (_name, stored, rebuilds) => {
    await storage.upsertClips([clip("v1"), clip("v2")]);
    await bridge.execute("DELETE FROM clips_fts WHERE id = 'v2'", []);
    if (stored) await storage.setKv("enrichedSearchIndex", stored);
    else await bridge.execute("DELETE FROM kv WHERE key = 'enrichedSearchIndex'", []);
    await open().init();
    expect((await ftsRow("v2")) !== null).toBe(rebuilds);
    expect(await storage.getKv("enrichedSearchIndex")).toEqual(rebuilds ? { version: 3 } : stored);
  });

  it("rebuilds an empty full-text table even at version 3", async () => {
    await storage.upsertClips([clip("e1")]);
    await storage.setKv("enrichedSearchIndex", { version: 3 });
    await bridge.execute("DELETE FROM clips_fts", []);
    await open().init();
    expect(await ftsRow("e1")).not.toBeNull();
  });

  it("re-creates a full-text table of the older layout with a body column", async () => {
    await bridge.execute("DROP TABLE clips_fts", []);
    await bridge.execute(
      "CREATE VIRTUAL TABLE clips_fts USING fts5(id UNINDEXED, title, preview)",
      [],
    );
    await storage.upsertClips([clip("o1", { text: "older layout" })]).catch(() => undefined);
    await open().init();
    expect(await ftsRow("o1")).toMatchObject({ body: "older layout" });
  });

  it("keeps a picture's recognised text through every writer that rewrites its row", async () => {
    const picture = clip("p1", { type: "image", title: "Screenshot", text: "" });
    await storage.commitCapture(picture, []);
    await storage.saveClipAiEnrichment({
      clipId: "p1",
      ocrText: "Invoice 4711",
      labels: ["receipt"],
      model: "ocr",
      updatedAt: "2025-01-02T00:00:00.000Z",
    });
    const hasAiText = async () =>
      expect((await ftsRow("p1"))!.preview).toContain("Invoice 4711 receipt");
    await hasAiText();
    await storage.commitClipMutations([{ ...picture, pinned: true }], []);
    await hasAiText();
    await storage.commitClipMutations([{ ...picture, title: "Renamed" }], []);
    await hasAiText();
    await storage.upsertClips([picture]);
    await hasAiText();
    await storage.rebuildSearchIndex();
    await hasAiText();
    const recopied = {
      ...picture,
      meta: { copyCount: 2, lastCopiedAt: "2025-03-01T00:00:00.000Z" },
    };
    await storage.commitCapture(recopied, []);
    await hasAiText();
  });
});

describe("vectors", () => {
  it("re-embeds a pinned clip and its pinned column follows", async () => {
    const note = clip("n1", { text: "meeting notes" });
    await storage.commitCapture(note, []);
    await vi.waitFor(
      async () => expect(await vectorRow("n1")).toMatchObject({ pinned: 0 }),
      EMBEDDED,
    );
    await storage.commitClipMutations([{ ...note, pinned: true }], []);
    await vi.waitFor(
      async () => expect(await vectorRow("n1")).toMatchObject({ pinned: 1 }),
      EMBEDDED,
    );
    await storage.commitClipMutations([{ ...note, sensitive: true }], []);
    expect(await vectorRow("n1")).toBeNull();
  });

  it("shows a model-version mismatch after the model changes; the next backfill starts over", async () => {
    await storage.upsertClips([clip("m1"), clip("m2"), clip("m3", { sensitive: true })]);
    const first = await storage.backfillEmbeddings({ pause: async () => {} });
    expect(first).toMatchObject({ available: true, indexed: 2, indexable: 2, failure: null });
    expect(first.bytes).toBe(2 * 1584);
    expect(first).toMatchObject({ modelVersion: "model-1", indexVersion: 3, mismatch: null });

    modelVersion = "model-2";
    const changed = await storage.semanticIndexStatus();
    expect(changed).toMatchObject({
      indexed: 0,
      versionMismatch: true,
      mismatch: { kind: "model-version", from: "model-1", to: "model-2" },
    });
    // The old vectors are still there: only dropping them makes both clips due again.
    expect(await vectorCount()).toBe(2);
    const before = embed.calls.length;
    const again = await storage.backfillEmbeddings({ pause: async () => {} });
    expect(again).toMatchObject({ indexed: 2, modelVersion: "model-2", mismatch: null });
    expect(embed.calls.slice(before).map((call) => call.kind)).toEqual([
      "query",
      "passage",
      "passage",
    ]);
    expect(await vectorCount()).toBe(2);
  });

  it.each([
    [
      "model version",
      () => void (modelVersion = "model-2"),
      { dimensions: 384, storedModelVersion: "model-1", modelVersion: "model-2" },
    ],
    [
      "dimension",
      () => void (embed = testEmbedder({ "": [1, 0, 0, 0, 0, 0, 0, 0] })),
      { dimensions: 8, storedModelVersion: "model-1", modelVersion: "model-1" },
    ],
  ])(
    "drops the vector table when the %s changes: the next meaning search finds no meaning hit",
    async (_name, change, reset) => {
      await storage.upsertClips([clip("z1", { text: "zebra crossing" })]);
      await storage.backfillEmbeddings({ pause: async () => {} });
      expect(await vectorCount()).toBe(1);
      const logged = resets().length;
      change();
      const restarted = open();
      await restarted.init();
      const hits = await restarted.searchClips("zebra", { semantic: true });
      expect(hits.map((hit) => [hit.id, hit.similarity])).toEqual([["z1", undefined]]);
      expect(await vectorCount()).toBe(0);
      expect(resets().slice(logged)).toEqual([{ storedDimensions: 384, ...reset }]);
      expect(await storage.getKv("searchVectorIndex")).toEqual({
        provider: "sqlite-vec",
        dimensions: reset.dimensions,
        modelVersion: reset.modelVersion,
      });
    },
  );

  it("records a stopped backfill as cancelled and resumes with the clips still missing", async () => {
    await storage.upsertClips(Array.from({ length: 5 }, (_, i) => clip(`b${i}`)));
    const pauses: number[] = [];
    const stopped = await storage.backfillEmbeddings({
      batchSize: 2,
      pause: async (ms) => void pauses.push(ms),
      shouldContinue: () => false,
    });
    expect(stopped).toMatchObject({ indexed: 2, failure: "cancelled" });
    expect(pauses).toEqual([40]);
    const progress: [number, number][] = [];
    const resumed = await storage.backfillEmbeddings({
      pause: async () => {},
      onProgress: (done, total) => progress.push([done, total]),
    });
    expect(resumed).toMatchObject({ indexed: 5, failure: null });
    expect(progress).toEqual([
      [1, 3],
      [2, 3],
      [3, 3],
    ]);

    const aborted = new AbortController();
    aborted.abort();
    await storage.upsertClips([clip("b9")]);
    expect(await storage.backfillEmbeddings({ signal: aborted.signal })).toMatchObject({
      indexed: 5,
      failure: "cancelled",
    });
  });

  it("back-fills a library longer than one page of ids, each missing clip once", async () => {
    const ids = Array.from({ length: 520 }, (_, i) => `p${String(i).padStart(3, "0")}`);
    await storage.upsertClips([...ids.map((id) => clip(id)), clip("secret", { sensitive: true })]);
    await storage.backfillEmbeddings({ pause: async () => {}, shouldContinue: () => false });
    const before = embed.calls.length;
    let last: [number, number] = [0, 0];
    const status = await storage.backfillEmbeddings({
      pause: async () => {},
      onProgress: (done, total) => void (last = [done, total]),
    });
    expect(status).toMatchObject({ indexable: 520, indexed: 520, failure: null });
    expect(last).toEqual([504, 504]);
    expect(embed.calls.slice(before).filter((call) => call.kind === "passage")).toHaveLength(504);
    expect(await vectorCount()).toBe(520);
  });

  it("removes vectors with hard deletes and the derived-data clean-up", async () => {
    await storage.upsertClips([clip("d1"), clip("d2")]);
    await storage.backfillEmbeddings({ pause: async () => {} });
    await storage.hardDelete(["d1"]);
    expect(await vectorRow("d1")).toBeNull();
    await bridge.execute(
      "UPDATE clips SET deleted_at = '2025-01-01T00:00:00.000Z' WHERE id = 'd2'",
      [],
    );
    expect(await storage.garbageCollectDerived()).toMatchObject({ embeddings: 1 });
    expect(await vectorRow("d2")).toBeNull();
  });
});

/** Rows, keys and how they line up; a sound index has one keyed row per live clip. */
async function rowKeys() {
  const [shape] = await bridge.select(
    "SELECT (SELECT count(*) FROM clips_fts) AS rows, " +
      "(SELECT count(DISTINCT id) FROM clips_fts) AS ids, " +
      "(SELECT count(*) FROM clips_fts_rowid) AS keys, " +
      "(SELECT count(*) FROM clips_fts f JOIN clips_fts_rowid k " +
      "ON k.fts_rowid = f.rowid AND k.id = f.id) AS keyed",
    [],
  );
  const ids = await bridge.select("SELECT id FROM clips_fts ORDER BY id", []);
  return { ...shape, live: ids.map((row) => String(row.id)) };
}

const oneKeyedRowEach = (live: string[]) => ({
  rows: live.length,
  ids: live.length,
  keys: live.length,
  keyed: live.length,
  live: [...live].sort(),
});

/** A library from before the keys: its rows as they were, no key and no record. */
async function forgetKeys() {
  await bridge.execute("DELETE FROM clips_fts_rowid", []);
  await bridge.execute("DELETE FROM kv WHERE key = 'fullTextRowKeys'", []);
}

const hitsFor = async (text: string) =>
  (await storage.searchFts(text)).map((hit) => [hit.id, hit.score]);

describe("keyed full-text rows", () => {
  it("keeps one keyed row per live clip through every writer", async () => {
    const [a, b, c] = ["ka", "kb", "kc"].map((id) => clip(id, { text: `shared ${id} words` }));
    const synced = { ...c!, title: "synced title", text: "shared kc words" };
    const steps: [string, () => Promise<unknown>, string[]][] = [
      [
        "capture",
        () => Promise.all([a, b, c].map((one) => storage.commitCapture(one!, []))),
        ["ka", "kb", "kc"],
      ],
      ["pin", () => storage.commitClipMutations([{ ...a!, pinned: true }], []), ["ka", "kb", "kc"]],
      [
        "trash",
        () => storage.commitClipMutations([{ ...b!, deletedAt: "2025-02-01T00:00:00.000Z" }], []),
        ["ka", "kc"],
      ],
      ["restore", () => storage.commitClipMutations([b!], []), ["ka", "kb", "kc"]],
      ["batch upsert, one clip twice", () => storage.upsertClips([a!, c!, c!]), ["ka", "kb", "kc"]],
      ["single upsert", () => storage.upsertClip({ ...c!, title: "retitled" }), ["ka", "kb", "kc"]],
      [
        "sync batch",
        async () =>
          bridge.executeBatch([
            ...(await storage.index.syncBatchStatements([synced])),
            storage.clipRecordWrite(synced, synced.text, null),
          ]),
        ["ka", "kb", "kc"],
      ],
      [
        "enrichment saved",
        () =>
          storage.saveClipAiEnrichment({
            clipId: "ka",
            labels: ["receipt"],
            model: "test",
            updatedAt: "2025-01-02T00:00:00.000Z",
          }),
        ["ka", "kb", "kc"],
      ],
      ["enrichment deleted", () => storage.deleteClipAiEnrichment("ka"), ["ka", "kb", "kc"]],
      [
        "re-copy",
        () =>
          storage.commitCapture({ ...a!, meta: { lastCopiedAt: "2025-03-01T00:00:00.000Z" } }, []),
        ["ka", "kb", "kc"],
      ],
      ["hard delete", () => storage.hardDelete(["kc"]), ["ka", "kb"]],
      ["full-text switch", () => storage.rebuildSearchIndex(), ["ka", "kb"]],
      ["clean-up", () => storage.garbageCollectDerived(), ["ka", "kb"]],
    ];
    for (const [name, step, live] of steps) {
      await step();
      expect(await rowKeys(), name).toEqual(oneKeyedRowEach(live));
    }
    expect((await hitsFor("shared")).map(([id]) => id).sort()).toEqual(["ka", "kb"]);
  });

  it("a row removed or added behind the index's back fails no write and is mended by the clean-up", async () => {
    await storage.commitCapture(clip("r1", { text: "first alpha" }), []);
    await storage.commitCapture(clip("r2", { text: "second alpha" }), []);
    // r2 holds the highest rowid, which the next row takes again once r2's row is gone.
    await bridge.execute("DELETE FROM clips_fts WHERE id = 'r2'", []);
    await storage.commitCapture(clip("r3", { text: "third alpha" }), []);
    // r2's key now names r3's row: rewriting r2 must leave that row alone.
    await storage.commitClipMutations([clip("r2", { text: "second alpha", pinned: true })], []);
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["r1", "r2", "r3"]));
    expect(await ftsRow("r3")).toMatchObject({ title: "third alpha" });

    await bridge.execute(
      "INSERT INTO clips_fts (id,title,preview,type,body) VALUES ('r1','first alpha','','text','')",
      [],
    );
    await bridge.execute(
      "INSERT INTO clips_fts (id,title,preview,type,body) VALUES ('gone','gone alpha','','text','')",
      [],
    );
    expect((await storage.garbageCollectDerived()).search).toBe(2);
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["r1", "r2", "r3"]));
    await storage.commitClipMutations([clip("r1", { text: "first alpha", pinned: true })], []);
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["r1", "r2", "r3"]));
    expect((await hitsFor("alpha")).map(([id]) => id).sort()).toEqual(["r1", "r2", "r3"]);
  });

  it("keys a library from before the keys once, keeping its rows, rowids and answers", async () => {
    // A row an older writer left behind for o2, older than o2's own.
    await bridge.execute(
      "INSERT INTO clips_fts (id,title,preview,type,body) VALUES ('o2','stale beta','','text','')",
      [],
    );
    await storage.upsertClips(
      ["o1", "o2", "o3", "o4"].map((id) => clip(id, { text: `beta gamma ${id}` })),
    );
    await forgetKeys();
    await storage.setKv("enrichedSearchIndex", { version: 3 });

    // Before the keying, writers still find the old rows by id.
    const writer = new SqliteStorage({
      bridge,
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      fullTextEnabled: () => fullText,
      schemaMaintenance: false,
    });
    await writer.init();
    await writer.commitClipMutations([clip("o4", { deletedAt: "2025-02-01T00:00:00.000Z" })], []);
    expect(await ftsRow("o4")).toBeNull();
    expect(await storage.getKv("fullTextRowKeys")).toBeNull();

    await open().init();
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["o1", "o2", "o3"]));
    expect(await ftsRow("o2")).toMatchObject({ title: "beta gamma o2" });
    expect(await storage.getKv("fullTextRowKeys")).toEqual({ version: 1 });
    expect(await storage.getKv("enrichedSearchIndex")).toEqual({ version: 3 });

    // Keying moves no row: the same rowids, the same ranks and order.
    await forgetKeys();
    const rowids = await bridge.select("SELECT rowid, id FROM clips_fts ORDER BY rowid", []);
    const before = await hitsFor("gamma");
    await open().init();
    expect(await bridge.select("SELECT rowid, id FROM clips_fts ORDER BY rowid", [])).toEqual(
      rowids,
    );
    expect(await hitsFor("gamma")).toEqual(before);
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["o1", "o2", "o3"]));

    await writer.commitClipMutations([clip("o1", { text: "beta gamma o1", pinned: true })], []);
    expect(await rowKeys()).toEqual(oneKeyedRowEach(["o1", "o2", "o3"]));
  });
});
