// Keyword and meaning search on the real encrypted database through the bridge harness.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { deterministicSearchPlan, type SearchHit } from "@tarno/core/search";
import { memoryBlobStore } from "../../blobs/blobStore";
import { setTransport } from "../../bridge";
import { platform } from "../../platform/adapter";
import { clipOpener } from "../../runtime/runtimeContext";
import { ClipRepo } from "../../store/clipRepo";
import { testEngine } from "../../store/testing/engine";
import { harnessTransport } from "../../test/harnessTransport";
import { makeClip } from "../testing/fixtures";
import { harnessBridge, type HarnessBridge } from "../testing/harnessBridge";
import { recordingBridge, type RecordingBridge } from "../testing/recordingBridge";
import { nativeSqlBridge } from "../sqlBridge";
import { SqliteStorage, type SqliteStorageConfig } from "../sqliteStorage";
import type { SearchOptions } from "../types";
import { matchExpression, membershipClause } from "./sqlSearch";
import { QUERY_DIRECTION, testEmbedder, towards, type TestEmbedder } from "./testEmbedder";

let harness: HarnessBridge;
let bridge: RecordingBridge;
let group: GroupKey;
let storage: SqliteStorage;
let embed: TestEmbedder;

async function open(extra: Partial<SqliteStorageConfig> = {}) {
  storage = new SqliteStorage({
    bridge,
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => true,
    embedText: embed,
    embeddingVersion: async () => "model-1",
    ...extra,
  });
  await storage.init();
}

beforeEach(async () => {
  harness = harnessBridge();
  bridge = recordingBridge(harness);
  group = generateGroupKey();
  embed = testEmbedder({
    "the query": QUERY_DIRECTION,
    "close match": towards(0.5),
    "strong match": towards(0.9),
    "weak match": towards(0.34),
    // The table keeps float32 numbers and answers a float32 distance, so no stored vector reads
    // back at exactly 0.35: this one reads 0.35000009, the nearest above it (towards(0.35) reads
    // 0.34999996, the nearest below).
    "fair match": towards(0.3500001),
  });
  await open();
});

afterEach(() => harness.close());

const clip = (id: string, fields: Partial<Clip> & { text?: string } = {}) =>
  makeClip(group, id, fields);
const ids = (hits: readonly { id: string }[]) => hits.map((hit) => hit.id);

describe("keyword search", () => {
  it("needs every term and a quoted phrase with its exact spacing", async () => {
    await storage.upsertClips([
      clip("a", { title: "pull request review", text: "pull request review" }),
      clip("b", { title: "pull  request", text: "pull  request" }),
      clip("c", { title: "pull the lever", text: "pull the lever" }),
    ]);
    expect(ids(await storage.searchClips("pull request")).sort()).toEqual(["a", "b"]);
    expect(ids(await storage.searchClips('"pull request"'))).toEqual(["a"]);
    expect(ids(await storage.searchClips("pull zebra"))).toEqual([]);
  });

  it("keeps the full-text order on equal keyword scores, the weaker rank with the larger bonus", async () => {
    // Enough other clips for the rank to weigh the word at all.
    const others = Array.from({ length: 20 }, (_, i) => clip(`o${i}`, { title: `other ${i}` }));
    await storage.upsertClips([
      ...others,
      clip("long", { title: "alpha one two three four five six", preview: "", text: "" }),
      clip("short", { title: "alpha", preview: "", text: "" }),
    ]);
    const hits = await storage.searchClips("alpha");
    expect(ids(hits)).toEqual(["short", "long"]);
    const ranks = await harness.select(
      "SELECT id, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS rank FROM clips_fts " +
        "WHERE clips_fts MATCH '\"alpha\"*' ORDER BY rank",
      [],
    );
    const bonus = (at: number) =>
      Math.max(0, 20 - Math.abs(Number(ranks[at]!.rank))) + (2 - at) / 1000;
    expect(hits[0]!.score).toBeCloseTo(5 + bonus(0), 9);
    expect(hits[1]!.score).toBeCloseTo(5 + bonus(1), 9);
    expect(hits[1]!.score).toBeGreaterThan(hits[0]!.score);
  });

  it("searches a collection although one clip's collection_ids is damaged", async () => {
    await storage.upsertClips([clip("in", { title: "budget", collectionIds: ["c1"] })]);
    const good = (await harness.select("SELECT * FROM clips WHERE id = 'in'", []))[0]!;
    await harness.execute(
      "INSERT INTO clips SELECT 'broken', type, content, preview, 'budget 2', meta, pinned, " +
        "sensitive, ephemeral, expires_at, 'not json', created_at, updated_at, deleted_at, " +
        "'sha256:broken', fields_clock, members, blob, html FROM clips WHERE id = 'in'",
      [],
    );
    await harness.execute(
      "INSERT INTO clips_fts (id,title,preview,type,body) VALUES ('broken','budget 2','','text','')",
      [],
    );
    expect(good.id).toBe("in");
    expect(ids(await storage.searchClips("budget", { collectionId: "c1" }))).toEqual(["in"]);
    expect(
      ids(await storage.searchClips("budget", { collectionId: "c1", semantic: true })),
    ).toEqual(["in"]);
  });

  it("lists clips for an empty text, pinned ones scoring 1", async () => {
    await storage.upsertClips([clip("x"), clip("y", { pinned: true })]);
    const hits = await storage.searchClips("   ");
    expect(hits.map((hit) => [hit.id, hit.score])).toEqual([
      ["y", 1],
      ["x", 0],
    ]);
  });
});

describe("keyword candidates over a large match", () => {
  // The statement every match is joined and ordered by, as the search ran it before it learnt to
  // join only the best-ranked matches: the pages must stay the same, ties included.
  const reference = (text: string, options: SearchOptions) => {
    const params: unknown[] = [matchExpression(text), new Date().toISOString()];
    const clauses = [
      "clips_fts MATCH $1",
      "c.deleted_at IS NULL",
      "(c.expires_at IS NULL OR c.expires_at > $2)",
    ];
    if (options.types) {
      params.push(...options.types);
      clauses.push(`c.type IN (${options.types.map((_, i) => `$${i + 3}`).join(", ")})`);
    }
    if (options.pinned) clauses.push("c.pinned = 1");
    if (options.collectionId !== undefined) {
      params.push(options.collectionId);
      clauses.push(membershipClause("c", params.length));
    }
    params.push(options.limit ?? 50);
    return harness.select(
      "SELECT c.id, bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0) AS rank FROM clips_fts " +
        `JOIN clips c ON c.id = clips_fts.id WHERE ${clauses.join(" AND ")} ` +
        `ORDER BY rank ASC, c.updated_at DESC LIMIT $${params.length}`,
      params,
    );
  };

  // The rows the search scored: its last full-text statement, run again on the same library.
  const scored = async () => {
    const statements = bridge.calls.filter(
      (call) => call.kind === "select" && call.statements[0]!.sql.includes("JOIN clips c ON"),
    );
    const last = statements.at(-1)!.statements[0]!;
    const rows = await harness.select(last.sql, last.params ?? []);
    return { statements: statements.length, rows: rows.map((row) => [row.id, row.rank]) };
  };

  const cases: [string, string, SearchOptions, number][] = [
    // [name, text, options, full-text statements]
    ["a rare word", "zanzibar", {}, 1],
    ["a common word, one short page", "alpha", { limit: 5 }, 1],
    ["a common word, the default page", "alpha", {}, 1],
    ["a common word, a page past every match", "alpha", { limit: 181 }, 1],
    ["a common word, one row", "alpha", { limit: 1 }, 1],
    ["two words", "alpha beta", { limit: 5 }, 1],
    ["a prefix", "alp", { limit: 5 }, 1],
    ["a common word of one type", "alpha", { limit: 5, types: ["link"] }, 1],
    ["best matches trashed or expired", "gamma", { limit: 5 }, 2],
    ["pinned only", "alpha", { limit: 5, pinned: true }, 2],
    ["one collection", "alpha", { limit: 5, collectionId: "c1" }, 2],
    ["more ties than the best hold", "delta", { limit: 5 }, 2],
    ["no match", "omega", { limit: 5 }, 2],
  ];
  it.each(cases)("pages %s as every match ordered would", async (_, text, options, statements) => {
    const past = "2024-01-01T00:00:00.000Z";
    const filler = ["one", "two", "three", "four", "five", "six"];
    await storage.upsertClips([
      // Lengths repeat and times are shared, so ranks and times tie within each group.
      ...Array.from({ length: 300 }, (_, i) =>
        clip(`a${String(i).padStart(3, "0")}`, {
          type: i % 4 === 0 ? "link" : "text",
          title: `alpha ${filler.slice(0, i % 6).join(" ")}`,
          text: `${i % 5 === 0 ? "beta " : ""}alpha ${filler.slice(0, i % 4).join(" ")}`,
          pinned: i % 40 === 3,
          collectionIds: i % 50 === 7 ? ["c1"] : [],
          updatedAt: `2025-01-01T00:00:0${i % 3}.000Z`,
          deletedAt: i % 9 === 0 ? past : undefined,
          expiresAt: i % 11 === 0 ? past : undefined,
        }),
      ),
      // The shortest texts rank best and are all gone, so the best candidates pass no filter.
      ...Array.from({ length: 150 }, (_, i) =>
        clip(`g${String(i).padStart(3, "0")}`, {
          title: "gamma",
          text: "gamma",
          deletedAt: i % 2 === 0 ? past : undefined,
          expiresAt: i % 2 === 1 ? past : undefined,
        }),
      ),
      ...Array.from({ length: 20 }, (_, i) =>
        clip(`h${i}`, { title: `gamma ${filler.join(" ")}`, text: `gamma ${filler.join(" ")}` }),
      ),
      // More equal ranks than the best K hold, the newest indexed last.
      ...Array.from({ length: 130 }, (_, i) =>
        clip(`d${String(i).padStart(3, "0")}`, {
          title: "delta",
          text: "delta",
          updatedAt: new Date(Date.UTC(2025, 0, 1, 0, i)).toISOString(),
        }),
      ),
      clip("rare", { title: "a zanzibar note", text: "zanzibar alpha" }),
    ]);
    // Clips that left the library after they were indexed keep their full-text rows a while.
    await harness.execute(
      "INSERT INTO clips_fts (id,title,preview,type,body) SELECT id, title, preview, type, " +
        "preview FROM clips WHERE id NOT IN (SELECT id FROM clips_fts)",
      [],
    );
    // Clips whose type changed after they were indexed: their full-text rows keep the old one.
    await harness.execute(
      "UPDATE clips SET type = 'link' WHERE id IN ('a006', 'a018', 'a030', 'a042')",
      [],
    );
    const full = await harness.select(
      "SELECT count(*) AS n FROM clips_fts WHERE clips_fts MATCH $1",
      [matchExpression("gamma")],
    );
    expect(full[0]!.n).toBe(170);
    const expected = (await reference(text, options)).map((row) => [row.id, row.rank]);
    bridge.calls.length = 0;
    await storage.searchFts(text, options);
    expect(await scored()).toEqual({ statements, rows: expected });
  });
});

describe("search by meaning", () => {
  beforeEach(async () => {
    await storage.upsertClips([
      clip("kw", { title: "close match report", text: "close match report" }),
      clip("strong", { title: "strong match", text: "strong match" }),
      clip("weak", { title: "weak match", text: "weak match" }),
      clip("fair", { title: "fair match", text: "fair match" }),
      clip("other", { title: "unrelated report", text: "unrelated report" }),
    ]);
    await storage.backfillEmbeddings({ pause: async () => {} });
    embed.calls.length = 0;
  });

  it("blends: keyword hits lifted and unmarked, meaning-only hits above weaker ones, weak ones dropped", async () => {
    const keyword = await storage.searchClips("report");
    const blended = await storage.searchClips("report", {
      semantic: true,
      semanticQuery: "the query",
    });
    // Keyword hits carry the full-text bonus (about 20), so meaning-only ones follow them.
    expect(ids(blended)).toEqual(["kw", "other", "strong", "fair"]);
    const before = keyword.find((hit) => hit.id === "kw")!;
    const lifted = blended[0]!;
    expect(lifted.score - before.score).toBeCloseTo(0.5 * 8, 5);
    expect(lifted.similarity).toBeCloseTo(0.5, 5);
    expect(lifted.semantic).toBeUndefined();
    expect(lifted.evidence).toEqual(before.evidence);
    expect(blended[2]).toMatchObject({
      semantic: true,
      evidence: [{ field: "semantic", kind: "vector" }],
    });
    expect(blended[2]!.score).toBeCloseTo(0.9 * 8, 5);
  });

  it.each([
    ["the default 0.35 (fair meets it to float precision)", undefined, ["strong", "kw", "fair"]],
    ["0.3", 0.3, ["strong", "kw", "fair", "weak"]],
    ["0.5, which a stored similarity meets exactly", 0.5, ["strong", "kw"]],
    ["just above 0.5", 0.5000001, ["strong"]],
  ])("keeps meaning hits at or above a threshold of %s", async (_name, minSemanticScore, kept) => {
    const hits = await storage.searchClips("the query", {
      semantic: true,
      ...(minSemanticScore === undefined ? {} : { minSemanticScore }),
    });
    expect(ids(hits)).toEqual(kept);
    const similarity = Object.fromEntries(hits.map((hit) => [hit.id, hit.similarity]));
    expect(similarity).toMatchObject({ strong: expect.closeTo(0.9, 6) });
    if (kept.includes("kw")) expect(similarity.kw).toBe(0.5);
    if (kept.includes("fair")) expect(similarity.fair).toBeCloseTo(0.35, 6);
    if (kept.includes("weak")) expect(similarity.weak).toBeCloseTo(0.34, 6);
  });

  it("blends the stored vectors into given keyword hits: 7.2 lifted by 0.5 to 11.2, 0.9 above 5", async () => {
    // Hits of searchFts carry the full-text bonus, so these keyword scores are handed in.
    const keyword = (id: string, score: number): SearchHit => ({
      id,
      score,
      highlights: [{ field: "title", start: 0, end: 5 }],
      evidence: [{ field: "title", kind: "exact" }],
    });
    const hits = await storage.blendSemantic("the query", [
      keyword("kw", 7.2),
      keyword("other", 5),
    ]);
    expect(hits.map((hit) => [hit.id, hit.score])).toEqual([
      ["kw", expect.closeTo(11.2, 6)],
      ["strong", expect.closeTo(7.2, 6)],
      ["other", 5],
      ["fair", expect.closeTo(2.8, 5)],
    ]);
    expect(hits[0]).toEqual({ ...keyword("kw", hits[0]!.score), similarity: 0.5 });
    expect(hits[1]).toMatchObject({ semantic: true, highlights: [] });
  });

  it("hides a rejected clip found by meaning alone, and shows it where it matches by keyword", async () => {
    const repo = new ClipRepo({
      engine: testEngine(storage, memoryBlobStore(), group),
      surface: "main",
      desktop: false,
    });
    await repo.start();
    const byMeaningAlone = deterministicSearchPlan("the query");
    const alsoByKeyword = { ...deterministicSearchPlan("report"), semanticText: "the query" };
    const found = async (plan: typeof byMeaningAlone) =>
      (await repo.search(plan.text, { plan })).map((card) => [
        card.id,
        card.matchedByMeaning === true,
      ]);
    expect(await found(byMeaningAlone)).toEqual([
      ["strong", true],
      ["kw", true],
      ["fair", true],
    ]);
    repo.recordIrrelevantMatch("kw");
    repo.recordIrrelevantMatch("strong");
    expect(await found(byMeaningAlone)).toEqual([["fair", true]]);
    // kw matches "report" and is lifted by its meaning: not a meaning-only hit, so it shows.
    expect(await found(alsoByKeyword)).toEqual([
      ["kw", false],
      ["other", false],
      ["fair", true],
    ]);
    repo.close();
  });

  it("computes no vector with keyword-only search", async () => {
    const hits = await storage.searchClips("report", {
      semantic: true,
      keywordOnly: true,
      semanticQuery: "the query",
    });
    expect(hits).toEqual(await storage.searchClips("report"));
    expect(embed.calls).toEqual([]);
  });

  it.each([
    [10, "c1", 80],
    [2, undefined, 20],
  ])(
    "limit %i in collection %s asks the vector table for %i neighbours",
    async (limit, collectionId, k) => {
      bridge.calls.length = 0;
      await storage.searchClips("the query", { semantic: true, limit, collectionId });
      const query = bridge.calls.find((call) =>
        call.statements[0]!.sql.includes("FROM clip_search_vectors WHERE embedding MATCH"),
      );
      expect(query!.statements[0]!.params[1]).toBe(k);
    },
  );

  it("filters meaning hits by type and pinned state", async () => {
    await storage.commitClipMutations(
      [clip("fair", { title: "fair match", text: "fair match", pinned: true })],
      [],
    );
    const meaning = { semantic: true, semanticQuery: "the query" };
    // The clip is embedded again after the commit, not within it.
    await vi.waitFor(async () => {
      const pinned = await storage.searchClips("", { ...meaning, pinned: true });
      expect(pinned.map((hit) => [hit.id, hit.similarity !== undefined])).toEqual([["fair", true]]);
    });
    expect(await storage.searchClips("", { ...meaning, types: ["code"] })).toEqual([]);
  });
});

describe("search by meaning over a fixed library", () => {
  const words = "meeting report budget invoice shipping order review notes team draft".split(" ");
  const limit = 181;

  beforeEach(async () => {
    // 160 clips of one to six words, a few links, one collection, two clips with a rare word.
    // The one-word clips are near a two-word query by meaning but hold only one of its words.
    await storage.upsertClips(
      Array.from({ length: 160 }, (_, i) => {
        const text = Array.from(
          { length: i % 9 === 4 ? 1 : 2 + (i % 5) },
          (_, j) => words[(i * 7 + j * j * 3) % words.length],
        ).join(" ");
        const rare = i === 40 || i === 117 ? " zanzibar" : "";
        const at = new Date(Date.UTC(2025, 0, 1, 0, i)).toISOString();
        return clip(`m${String(i).padStart(3, "0")}`, {
          type: i % 6 === 0 ? "link" : "text",
          title: text.slice(0, 24),
          text: `${text}${rare}`,
          collectionIds: i % 4 === 1 ? ["c1"] : [],
          createdAt: at,
          updatedAt: at,
        });
      }),
    );
    await storage.backfillEmbeddings({ pause: async () => {} });
  });

  // The top results each search gave when its two sides ran one after the other, and how many
  // hits were found by meaning alone and by meaning at all.
  it.each([
    ["a rare word", "zanzibar", {}, ["m040", "m117"], 0, 1],
    [
      "a common word",
      "meeting",
      {},
      ["m130", "m040", "m140", "m110", "m100", "m080", "m070", "m050", "m020", "m010"],
      0,
      44,
    ],
    [
      "two words",
      "invoice shipping",
      {},
      ["m153", "m143", "m133", "m123", "m113", "m093", "m083", "m073", "m063", "m053"],
      30,
      53,
    ],
    [
      "two words, links only",
      "invoice shipping",
      { types: ["link"] },
      ["m138", "m108", "m078", "m048", "m018"],
      0,
      0,
    ],
    [
      "a common word in a collection",
      "meeting",
      { collectionId: "c1" },
      ["m141", "m101", "m081", "m061", "m041", "m021", "m001", "m149", "m129", "m109"],
      0,
      7,
    ],
  ] as const)(
    "%s gives the same top results and scores",
    async (_name, text, filters, top, meaningOnly, byMeaning) => {
      const options: SearchOptions = { ...filters, limit, semantic: true, semanticQuery: text };
      const hits = await storage.searchClips(text, options);
      expect(ids(hits).slice(0, 10)).toEqual(top);
      expect(hits.filter((hit) => hit.semantic).length).toBe(meaningOnly);
      expect(hits.filter((hit) => hit.similarity !== undefined).length).toBe(byMeaning);
      // The whole answer is the keyword hits blended with the meaning hits, as asked in turn.
      const keyword = await storage.searchFts(text, options);
      expect(hits).toEqual(await storage.blendSemantic(text, keyword, options));
    },
  );
});

describe("with the product's embedding command (no model yet)", () => {
  let restore: () => void;

  beforeEach(() => {
    const transport = harnessTransport();
    window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
    setTransport(transport);
    restore = () => {
      delete window.__TARNO_SHELL__;
      setTransport(null);
      transport.close();
    };
  });

  afterEach(() => restore());

  it("answers keyword hits without an error and records the backfill as model-missing", async () => {
    const product = new SqliteStorage({
      bridge: nativeSqlBridge(),
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      embedText: (text, kind) => platform.ai.embedSearchText(text, kind),
      embeddingVersion: async () => "legacy:2026.07-support-1",
    });
    await product.init();
    await product.upsertClips([clip("p1", { title: "travel plans" })]);
    const hits = await product.searchClips("travel", { semantic: true });
    expect(ids(hits)).toEqual(["p1"]);
    expect(hits[0]!.semantic).toBeUndefined();
    expect(await product.backfillEmbeddings()).toMatchObject({
      available: true,
      indexed: 0,
      failure: "model-missing",
    });
  });
});
