// The clip store passes the search settings to its storage: at start, before the storage
// initialises, and whenever one of them changes.
import { describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../blobs/blobStore";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "../storage/memoryStorage";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { testEngine } from "./testing/engine";

async function started(stored: Record<string, unknown>) {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  await storage.saveSettings(stored);
  const embeddings = vi.spyOn(storage, "setEmbeddingsEnabled");
  const rebuild = vi.spyOn(storage, "rebuildSearchIndex");
  const backfill = vi.fn();
  const repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "main",
    desktop: false,
    backfillEmbeddings: backfill,
  });
  await repo.start();
  return { repo, storage, embeddings, rebuild, backfill, group };
}

describe("search settings in the clip store", () => {
  it("turns embeddings off at start when AI enrichment is off, and on again with a backfill", async () => {
    const { repo, embeddings, backfill } = await started({ aiEnrichmentEnabled: false });
    expect(embeddings.mock.calls).toEqual([[false]]);
    await repo.updateSetting("aiEnrichmentEnabled", true);
    expect(embeddings.mock.calls).toEqual([[false], [true]]);
    expect(backfill).toHaveBeenCalledTimes(1);
    await repo.updateSetting("aiEmbeddingsEnabled", false);
    expect(embeddings.mock.calls.at(-1)).toEqual([false]);
    expect(backfill).toHaveBeenCalledTimes(1);
  });

  it("rebuilds the full-text rows when the full-text switch changes", async () => {
    const { repo, storage, rebuild, group } = await started({});
    await storage.upsertClip(makeClip(group, "c1", { text: "whole text" }));
    expect(rebuild).not.toHaveBeenCalled();
    await repo.updateSetting("fullTextSearchEnabled", true);
    expect(rebuild).toHaveBeenCalledTimes(1);
  });
});
