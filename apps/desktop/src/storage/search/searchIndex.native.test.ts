// The search index on the real encrypted database (sqlite-vec included), through the bridge
// harness: what each writer leaves in the full-text and vector tables.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Clip } from "@tarno/core/clip/types";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto/keys";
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
    await vi.waitFor(async () => expect(await vectorRow("open1")).not.toBeNull());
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
    await vi.waitFor(async () => expect(await vectorRow("n1")).toMatchObject({ pinned: 0 }));
    await storage.commitClipMutations([{ ...note, pinned: true }], []);
    await vi.waitFor(async () => expect(await vectorRow("n1")).toMatchObject({ pinned: 1 }));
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
    const again = await storage.backfillEmbeddings({ pause: async () => {} });
    expect(again).toMatchObject({ indexed: 2, modelVersion: "model-2", mismatch: null });
  });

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
