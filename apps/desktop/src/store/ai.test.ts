// Clip enrichment, the AI job queue and the semantic index over the in-memory storage.
import { describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { ClipRepo } from "./clipRepo";
import { describeAiSuite } from "./testing/aiSuite";
import { memoryLibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

describeAiSuite("MemoryStorage", memoryLibraryWorld, { searchesAiText: false });

describe("semantic index over MemoryStorage", () => {
  it("is unsupported without vectors, and a backfill changes nothing", async () => {
    const group = generateGroupKey();
    const world = await memoryLibraryWorld({
      groupKey: () => group,
      decryptClip: clipOpener([group]),
    });
    const repo = new ClipRepo({
      engine: testEngine(world.storage, world.blobStore, group),
      surface: "main",
      desktop: true,
      localStore: null,
      emit: async () => undefined,
    });
    await repo.start();
    await repo.backfillEmbeddings(true);
    expect(repo.getSemanticIndex()).toMatchObject({ phase: "unsupported", indexed: 0 });
    repo.close();
    world.close();
  });
});
