// Keyword and meaning search on the real encrypted database through the bridge harness.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip/types";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto/keys";
import { setTransport } from "../../bridge";
import { platform } from "../../platform/adapter";
import { clipOpener } from "../../runtime/runtimeContext";
import { harnessTransport } from "../../test/harnessTransport";
import { makeClip } from "../testing/fixtures";
import { harnessBridge, type HarnessBridge } from "../testing/harnessBridge";
import { recordingBridge, type RecordingBridge } from "../testing/recordingBridge";
import { nativeSqlBridge } from "../sqlBridge";
import { SqliteStorage, type SqliteStorageConfig } from "../sqliteStorage";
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
    "fair match": towards(0.36),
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
