// Enrichment and the AI job queue over the real encrypted database of the bridge harness, and the
// semantic index manager over its vector table with deterministic embeddings.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { indexMismatchMessage } from "@tarno/core/search";
import { clipOpener } from "../runtime/runtimeContext";
import { makeClip } from "../storage/testing/fixtures";
import { testEmbedder, type TestEmbedder } from "../storage/search/testEmbedder";
import { ClipRepo } from "./clipRepo";
import { UNAVAILABLE_AI } from "./clipTypes";
import { describeAiSuite } from "./testing/aiSuite";
import { harnessLibraryWorld, type LibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

describeAiSuite("SqliteStorage (encrypted database)", harnessLibraryWorld, {
  searchesAiText: true,
});

describe("semantic index manager (encrypted database)", { timeout: 60_000 }, () => {
  let group: GroupKey;
  let world: LibraryWorld;
  let embed: TestEmbedder;
  let held: Promise<void> | null;
  let modelVersion: string;
  let allowed: boolean;
  let kept: Map<string, string>;
  const repos: ClipRepo[] = [];

  const passages = () => embed.calls.filter((call) => call.kind === "passage").length;
  const open = async () => {
    const repo = new ClipRepo({
      engine: testEngine(world.storage, world.blobStore, group),
      surface: "main",
      desktop: true,
      emit: async () => undefined,
      localStore: {
        getItem: (key) => kept.get(key) ?? null,
        setItem: (key, value) => void kept.set(key, value),
        removeItem: (key) => void kept.delete(key),
      } as Storage,
      ai: { ...UNAVAILABLE_AI, aiRunGate: async () => allowed },
    });
    repos.push(repo);
    await repo.start();
    return repo;
  };

  beforeEach(async () => {
    group = generateGroupKey();
    embed = testEmbedder();
    held = null;
    modelVersion = "2026.07-support-1";
    allowed = true;
    kept = new Map();
    world = await harnessLibraryWorld({
      groupKey: () => group,
      decryptClip: clipOpener([group]),
      fullTextEnabled: () => true,
      schemaMaintenance: false,
      embedText: async (text, kind) => {
        if (kind === "passage" && held) await held;
        return embed(text, kind);
      },
      embeddingVersion: async () => modelVersion,
    });
    await world.storage.upsertClips(
      [1, 2, 3].map((n) => makeClip(group, `c${n}`, { text: `note ${n}` })),
    );
  });

  afterEach(() => {
    for (const repo of repos.splice(0)) repo.close();
    world.close();
  });

  it("back-fills nothing with embeddings off", async () => {
    const repo = await open();
    await repo.updateSettings({ aiEmbeddingsEnabled: false });
    await repo.backfillEmbeddings();
    await repo.semanticIndex.backfillIfAllowed();
    expect(embed.calls).toEqual([]);
  });

  it("a launch refused by the power policy pauses, and the next launch resumes", async () => {
    allowed = false;
    const first = await open();
    await first.semanticIndex.backfillIfAllowed();
    expect(first.getSemanticIndex()).toMatchObject({ phase: "paused", failure: "cancelled" });
    expect(passages()).toBe(0);
    allowed = true;
    const next = await open();
    await next.semanticIndex.backfillIfAllowed();
    expect(next.getSemanticIndex()).toMatchObject({ phase: "complete", indexed: 3, indexable: 3 });
  });

  it("keeps the user's pause across launches until resumed", async () => {
    const first = await open();
    first.cancelBackfill();
    const next = await open();
    await next.semanticIndex.backfillIfAllowed();
    expect(next.getSemanticIndex()).toMatchObject({ phase: "paused", failure: "cancelled" });
    expect(passages()).toBe(0);
    await next.resumeBackfill();
    expect(next.getSemanticIndex()).toMatchObject({ phase: "complete", indexed: 3 });
    expect(kept.size).toBe(0);
  });

  it("rebuilds after the embedding model changed", async () => {
    const repo = await open();
    await repo.backfillEmbeddings();
    expect(repo.getSemanticIndex()).toMatchObject({ phase: "complete", indexed: 3 });
    modelVersion = "2026.08-support-1";
    await repo.refreshSemanticIndex();
    const state = repo.getSemanticIndex();
    expect(state).toMatchObject({ phase: "stale", indexed: 0, versionMismatch: true });
    expect(indexMismatchMessage(state.mismatch!)).toContain(
      "(2026.07-support-1 → 2026.08-support-1)",
    );
    await repo.backfillEmbeddings();
    expect(repo.getSemanticIndex()).toMatchObject({
      phase: "complete",
      indexed: 3,
      modelVersion: "2026.08-support-1",
    });
  });

  it("a rebuild asked during a backfill waits for it and ends complete", async () => {
    const repo = await open();
    let release = () => {};
    held = new Promise((ok) => (release = ok));
    const running = repo.backfillEmbeddings();
    await expect.poll(() => repo.getSemanticIndex().phase).toBe("indexing");
    const rebuilding = repo.reindexSemanticSearch();
    held = null;
    release();
    await Promise.all([running, rebuilding]);
    expect(repo.getSemanticIndex()).toMatchObject({ phase: "complete", indexed: 3, failure: null });
  });
});
