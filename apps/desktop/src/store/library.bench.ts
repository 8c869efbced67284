// Bulk changes in a 100,000-clip library on the encrypted database of the bridge harness, from
// the call until the change is committed and announced, and their undo: pin 1,000 clips, move
// 1,000 to Trash, pin one clip, and duplicate a 5,000-clip collection. Each round runs every
// operation once, alternating with its floor (the one transaction of the same clips alone), so a
// busy machine weighs on both; the figures are printed as min / median / max and the ratio of the
// medians. Every round runs twice, in alternating order: with the full-text rows keyed, and as a
// library from before the keys (the record `fullTextRowKeys` absent, so every full-text delete
// also looks for its rows by id, a scan of the whole table, as all of them once did).
//
//     npx vitest bench --run apps/desktop/src/store/library.bench.ts
import { afterAll, bench, describe } from "vitest";
import { applyFieldChange } from "@tarno/core/clip";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { makeClip } from "../storage/testing/fixtures";
import { nativeSqlBridge } from "../storage/sqlBridge";
import { ROW_KEYS_KEY } from "../storage/search/searchIndex";
import { ClipRepo } from "./clipRepo";
import { harnessLibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

console.debug = () => undefined;

const LIBRARY = Number(process.env.TARNO_BENCH_LIBRARY ?? 100_000);
const BULK = 1_000;
const COLLECTION = 5_000;
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 5);
const DUPLICATE_ROUNDS = Number(process.env.TARNO_BENCH_DUPLICATE_ROUNDS ?? 2);

const group = generateGroupKey();
const world = await harnessLibraryWorld({
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: true,
});
afterAll(() => world.close());
// The start-up maintenance of the window that owns it, on the new library: it keys the rows.
await world.storage.init();

const id = (n: number) => `0190a000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const seeded = performance.now();
for (let start = 0; start < LIBRARY; start += 2_000) {
  const part = [];
  for (let n = start; n < Math.min(LIBRARY, start + 2_000); n++) {
    part.push(
      makeClip(group, id(n), {
        text: `clip ${n} https://example.com/${n % 977} some words to index`,
        createdAt: new Date(Date.UTC(2025, 0, 1) + n * 1_000).toISOString(),
      }),
    );
  }
  await world.storage.upsertClips(part);
}
const repo = new ClipRepo({
  engine: testEngine(world.storage, world.blobStore, group),
  surface: "main",
  desktop: true,
  emit: async () => undefined,
});
await repo.start();
const collection = await repo.createCollection("Big");
for (let start = 0; start < COLLECTION; start += BULK) {
  await repo.bulkSetCollection(
    Array.from({ length: BULK }, (_, i) => id(LIBRARY - 1 - start - i)),
    collection,
    true,
  );
}
console.log(
  `library of ${repo.items.length} clips ready in ${((performance.now() - seeded) / 1000).toFixed(1)} s`,
);

type Figures = Record<string, number[]>;
const figures: Figures = {};
type Mode = "keyed" | "unkeyed";
let mode: Mode = "keyed";
const time = async (name: string, work: () => Promise<unknown>) => {
  const start = performance.now();
  await work();
  (figures[`${name} [${mode}]`] ??= []).push(performance.now() - start);
};
const keyRecord = await world.storage.getKv(ROW_KEYS_KEY);
const enter = async (next: Mode) => {
  mode = next;
  if (next === "keyed") await world.storage.setKv(ROW_KEYS_KEY, keyRecord);
  else await nativeSqlBridge().execute("DELETE FROM kv WHERE key = $1", [ROW_KEYS_KEY]);
};
const modesOf = (round: number): Mode[] =>
  round % 2 === 0 ? ["unkeyed", "keyed"] : ["keyed", "unkeyed"];

// A different thousand clips each round, spread through the library.
const pick = (round: number) =>
  Array.from({ length: BULK }, (_, i) => id((i * 97 + round * 13) % (LIBRARY - COLLECTION)));

/** The floor: the same clips changed in memory, then the one transaction alone. */
const floor = async (ids: string[], name: string) => {
  const clips = (await world.storage.getClips(ids)).map((clip, i) =>
    applyFieldChange(
      clip,
      { pinned: clip.pinned },
      { counter: 1e9 + i, deviceId: "floor" },
      clip.updatedAt,
    ),
  );
  await time(name, () => world.storage.commitClipMutations(clips, []));
};

describe(`bulk changes in a ${LIBRARY}-clip library (encrypted database)`, () => {
  bench(
    "alternating rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        for (const next of modesOf(round)) {
          await enter(next);
          const ids = pick(round * 2 + (next === "keyed" ? 0 : 1));
          await floor(ids, "floor: one transaction of 1,000 clips");
          let pinned: Awaited<ReturnType<ClipRepo["bulkSetPinned"]>> | undefined;
          await time("pin 1,000", async () => (pinned = await repo.bulkSetPinned(ids, true)));
          await time("undo pin 1,000", () => pinned!.revert!());
          let trashed: Awaited<ReturnType<ClipRepo["bulkRemove"]>> | undefined;
          await time("move 1,000 to Trash", async () => (trashed = await repo.bulkRemove(ids)));
          await time("undo move to Trash (restore)", () => trashed!.revert!());
          let one: Awaited<ReturnType<ClipRepo["bulkSetPinned"]>> | undefined;
          await time("pin 1 clip", async () => (one = await repo.bulkSetPinned([ids[0]!], true)));
          await time("undo pin 1 clip", () => one!.revert!());
        }
      }
      for (let round = 0; round < DUPLICATE_ROUNDS; round++) {
        for (const next of modesOf(round)) {
          await enter(next);
          const members = (
            await world.storage.listClips({ collectionId: collection, limit: COLLECTION })
          ).map((clip) => clip.id);
          const floorName = "floor: 25 transactions of 200 clips";
          for (let start = 0; start < members.length; start += 200) {
            await floor(members.slice(start, start + 200), floorName);
          }
          const parts = figures[`${floorName} [${mode}]`]!.splice(-25);
          figures[`${floorName} [${mode}]`]!.push(parts.reduce((a, b) => a + b, 0));
          let copy: string | null = null;
          await time("duplicate a 5,000-clip collection", async () => {
            copy = await repo.duplicateCollection(collection);
          });
          await repo.deleteCollection(copy!);
        }
      }
      await enter("keyed");
      const rows = Object.entries(figures)
        .sort(([a], [b]) => a.localeCompare(b))
        .map(([name, list]) => {
          const sorted = [...list].sort((a, b) => a - b);
          const tag = name.slice(name.lastIndexOf(" ["));
          const floorOf = /(duplicate|25 transactions)/.test(name)
            ? `floor: 25 transactions of 200 clips${tag}`
            : `floor: one transaction of 1,000 clips${tag}`;
          const before = figures[name.replace(" [keyed]", " [unkeyed]")];
          return {
            operation: name,
            "min ms": sorted[0]!.toFixed(1),
            "median ms": median(sorted).toFixed(1),
            "max ms": sorted.at(-1)!.toFixed(1),
            "× floor": (median(sorted) / median(figures[floorOf] ?? [NaN])).toFixed(2),
            "× unkeyed": before ? (median(sorted) / median(before)).toFixed(3) : "",
          };
        });
      console.table(rows);
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});

function median(list: readonly number[]): number {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}
