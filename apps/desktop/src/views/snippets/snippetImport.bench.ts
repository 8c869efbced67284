// Importing a 2,000-snippet file into the encrypted database of the bridge harness, from the
// file's text until the clips are committed and announced (goal: under 2 s). Each round imports
// the file once, alternating with its floor (the same number of ready-made clips written in one
// transaction), so a busy machine weighs on both; the figures are printed as min / median / max
// and the ratio of the medians.
//
//     npx vitest bench --run apps/desktop/src/views/snippets/snippetImport.bench.ts
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { exportSnippets } from "@tarno/core/snippets";
import { clipOpener } from "../../runtime/runtimeContext";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { harnessLibraryWorld } from "../../store/testing/libraryWorlds";
import { importSnippetFile } from "./snippetFile";
import { testEngine } from "../../store/testing/engine";

console.debug = () => undefined;

const COUNT = 2_000;
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 5);

const group = generateGroupKey();
const world = await harnessLibraryWorld({
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
});
afterAll(() => world.close());
const repo = new ClipRepo({
  engine: testEngine(world.storage, world.blobStore, group),
  surface: "main",
  desktop: true,
  emit: async () => undefined,
});
await repo.start();

const file = exportSnippets(
  Array.from({ length: COUNT }, (_, i) => ({
    title: `Reply ${i}`,
    content: `Hello {{input:Name=there}}, about order ${i}: {{variable:company}} {{date}}{{cursor}}`,
    folder: `Folder ${i % 12}`,
    abbreviation: `/r${i}`,
    aliases: ["reply", `answer ${i}`],
    variables: { company: "Acme" },
  })),
  new Date("2026-12-17T00:00:00Z"),
);

const figures: Record<string, number[]> = {};
const time = async (name: string, work: () => Promise<unknown>) => {
  const start = performance.now();
  await work();
  (figures[name] ??= []).push(performance.now() - start);
};

let floorRound = 0;
const floor = async () => {
  floorRound += 1;
  const clips = Array.from({ length: COUNT }, (_, i) =>
    makeClip(group, `0190b000-0000-7000-8000-${String(floorRound * COUNT + i).padStart(12, "0")}`, {
      text: `Hello {{input:Name=there}}, about order ${i}`,
    }),
  );
  await time("floor: 2,000 ready clips in one transaction", () => world.storage.upsertClips(clips));
};

describe(`importing a ${COUNT}-snippet file (encrypted database)`, () => {
  bench(
    "alternating rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        await floor();
        await time("import 2,000 snippets", async () => {
          const { imported } = await importSnippetFile(repo, file);
          if (imported !== COUNT) throw new Error(`imported ${imported}`);
        });
      }
      const floorMedian = median(figures["floor: 2,000 ready clips in one transaction"]!);
      console.table(
        Object.entries(figures).map(([name, list]) => {
          const sorted = [...list].sort((a, b) => a - b);
          return {
            operation: name,
            "min ms": sorted[0]!.toFixed(1),
            "median ms": median(sorted).toFixed(1),
            "max ms": sorted.at(-1)!.toFixed(1),
            "× floor": (median(sorted) / floorMedian).toFixed(2),
          };
        }),
      );
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});

function median(list: readonly number[]): number {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}
