// The AI work of the main window's page on the encrypted database of the bridge harness:
// enriching 100 pictures and 100 links one after another (per clip, and the longest stretch the
// page's event loop was held, sampled by a 0 ms timer; goal: none over 50 ms), beside its floor,
// saving the same records directly; and back-filling the vectors of 10,000 clips with the
// storage's batches of 16 and 40 ms pauses, beside its floor, the pauses alone.
//
//     npx vitest bench --run apps/desktop/src/store/ai.bench.ts
//
// The providers answer at once: recognition, classification and link fetches are the core's
// work, measured by its own benchmarks; so are embeddings (deterministic vectors here).
import { afterAll, bench, describe } from "vitest";
import { contentHash, type Clip } from "@tarno/core/clip";
import { encodeBase64, generateGroupKey } from "@tarno/core/crypto";
import { enrichClip } from "@tarno/core/search";
import { RED_PIXEL } from "../capture/testing/captureSuite";
import { clipOpener } from "../runtime/runtimeContext";
import { testEmbedder } from "../storage/search/testEmbedder";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { UNAVAILABLE_AI } from "./clipTypes";
import { Figures, longestTask } from "./testing/benchFigures";
import { harnessLibraryWorld } from "./testing/libraryWorlds";
import { suiteRepoOptions } from "./testing/suiteWorld";

console.debug = () => undefined;

const EACH = Number(process.env.TARNO_BENCH_ENRICH ?? 100);
const LIBRARY = Number(process.env.TARNO_BENCH_BACKFILL ?? 10_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const NOW = Date.UTC(2026, 4, 1, 12);
const PICTURE = `data:image/png;base64,${encodeBase64(RED_PIXEL)}`;

const group = generateGroupKey();
const embed = testEmbedder();
const world = await harnessLibraryWorld({
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
  now: () => NOW,
  embedText: embed,
  embeddingVersion: async () => "2026.07-support-1",
});
afterAll(() => world.close());

const id = (n: number) => `0190d000-0000-7000-8000-${String(n).padStart(12, "0")}`;

function clipOf(n: number, type: "image" | "link" | "text"): Clip {
  const text =
    type === "image" ? PICTURE : type === "link" ? `https://example.com/${n}` : `note ${n}`;
  return makeClip(group, id(n), {
    type,
    text,
    title: type === "image" ? "Image" : text,
    hash: contentHash(type, text),
    createdAt: new Date(NOW - n * 60_000).toISOString(),
    ...(type === "link" ? { meta: { url: text } } : {}),
  });
}

let figures = new Figures();
const note = (name: string, value: number) => figures.note(name, value);
const table = (floorOf: Record<string, string>) => figures.print((name) => floorOf[name]);

async function openRepo(): Promise<ClipRepo> {
  const repo = new ClipRepo({
    ...suiteRepoOptions(world, group, () => new Date(NOW)),
    backfillEmbeddings: () => undefined,
    ai: { ...UNAVAILABLE_AI, aiRunGate: async () => true, enrichmentAvailable: () => true },
    enrichment: {
      build: enrichClip,
      providers: {
        ocrImage: async () => "INVOICE 4471 total due",
        classifyText: async () => ({ labels: ["finance"], confidence: 0.5, suggestedType: null }),
        translateText: async () => null,
        fetchLinkPreview: async (url) => ({ url, title: "A page", description: "Its words" }),
      },
      language: () => "en",
    },
  });
  await repo.start();
  return repo;
}

describe(`enriching ${EACH} pictures and ${EACH} links (encrypted database)`, () => {
  bench(
    "one after another (figures printed below)",
    async () => {
      const clips = [
        ...Array.from({ length: EACH }, (_, n) => clipOf(n, "image")),
        ...Array.from({ length: EACH }, (_, n) => clipOf(EACH + n, "link")),
      ];
      await world.storage.upsertClips(clips);
      const repo = await openRepo();
      // Rounds alternate with their floor, so a busy moment of the machine shows in both.
      for (let round = 0; round < ROUNDS; round++) {
        for (const clip of clips) await world.storage.deleteClipAiEnrichment(clip.id);
        const [, task] = await longestTask(async () => {
          for (const clip of clips) {
            const start = performance.now();
            await repo.enrichForSearch(clip);
            note(`enrich one ${clip.type} (ms)`, performance.now() - start);
          }
        });
        note("enrichment: longest task (ms)", task);
        const records = await world.storage.getClipAiEnrichments(clips.map((clip) => clip.id));
        const [, floorTask] = await longestTask(async () => {
          for (const record of records) {
            const start = performance.now();
            await world.storage.saveClipAiEnrichment(record);
            note("floor: save one record (ms)", performance.now() - start);
          }
        });
        note("floor: longest task (ms)", floorTask);
      }
      repo.close();
      table({
        "enrich one image (ms)": "floor: save one record (ms)",
        "enrich one link (ms)": "floor: save one record (ms)",
        "enrichment: longest task (ms)": "floor: longest task (ms)",
      });
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});

describe(`back-filling the vectors of ${LIBRARY} clips (encrypted database)`, () => {
  bench(
    "batches of 16, 40 ms pauses (figures printed below)",
    async () => {
      figures = new Figures();
      for (let start = 0; start < LIBRARY; start += 2_000) {
        await world.storage.upsertClips(
          Array.from({ length: Math.min(2_000, LIBRARY - start) }, (_, k) =>
            clipOf(10_000 + start + k, "text"),
          ),
        );
      }
      await world.storage.invalidateSemanticIndex();
      const repo = await openRepo();
      const [wall, task] = await longestTask(() => repo.backfillEmbeddings());
      const state = repo.getSemanticIndex();
      repo.close();
      note("backfill (s)", wall / 1000);
      note("backfill: clips per second", state.indexed! / (wall / 1000));
      note("backfill: longest task (ms)", task);
      note("floor: the pauses alone (s)", (Math.ceil(state.indexed! / 16) * 40) / 1000);
      console.log("phase", state.phase, "indexed", state.indexed, "of", state.indexable);
      table({ "backfill (s)": "floor: the pauses alone (s)" });
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
