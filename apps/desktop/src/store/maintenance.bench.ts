// The first background run of the capture owner over a 100,000-clip library with 5,000 pictures
// on the encrypted database of the bridge harness: prune, Trash sweep, repair passes and the
// duplicate merge, from the call until the merge has settled. Each round puts back what the
// previous one removed or changed, clears the one-time flags, and alternates with its floor (one
// pass over the whole library, 200 clips at a time in id order, as every whole-library pass
// pages). Also printed: fingerprint comparisons made, and the longest stretch the page's event
// loop was held (a task), sampled by a 0 ms timer.
//
//     npx vitest bench --run apps/desktop/src/store/maintenance.bench.ts
//
// With TARNO_BENCH_LIGHT set, the page's store is light, as in the main window while the native
// list serves it (the first 100 cards); otherwise it holds the whole library.
//
// Pixel hashes and fingerprints come from a map here: the native hashing of picture bytes is
// measured with the core's own benchmarks, and on a real library the stored hash map answers.
import { afterAll, bench, describe, vi } from "vitest";
import { contentHash, type Clip } from "@tarno/core/clip";
import { generateGroupKey } from "@tarno/core/crypto";
import { clipOpener } from "../runtime/runtimeContext";
import { makeClip } from "../storage/testing/fixtures";
import { ClipRepo } from "./clipRepo";
import { FINGERPRINT_BLOCK } from "./dedupe";
import { Figures, longestTask } from "./testing/benchFigures";
import { harnessLibraryWorld } from "./testing/libraryWorlds";
import { testEngine } from "./testing/engine";

console.debug = () => undefined;

const LIBRARY = Number(process.env.TARNO_BENCH_LIBRARY ?? 100_000);
const PICTURES = Number(process.env.TARNO_BENCH_PICTURES ?? 5_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const LIGHT = process.env.TARNO_BENCH_LIGHT !== undefined;
const HOUR = 3_600_000;
const NOW = Date.UTC(2026, 4, 1, 12);

const group = generateGroupKey();
const world = await harnessLibraryWorld({
  groupKey: () => group,
  decryptClip: clipOpener([group]),
  fullTextEnabled: () => true,
  schemaMaintenance: false,
  now: () => NOW,
});
afterAll(() => world.close());

const id = (n: number) => `0190c000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const iso = (ms: number) => new Date(ms).toISOString();
const DEVICES = ["laptop", "phone", "tablet"];

// What a round removes or changes, put back before the next one.
const mutable: Clip[] = [];
const pixels = new Map<string, string>();
const prints = new Map<string, number>();

const seeded = performance.now();
const firstPicture = LIBRARY - PICTURES;
for (let start = 0; start < LIBRARY; start += 2_000) {
  const part: Clip[] = [];
  for (let n = start; n < Math.min(LIBRARY, start + 2_000); n++) {
    const createdAt = iso(NOW - 60 * 86_400_000 + n * 50_000);
    if (n >= firstPicture) {
      const k = n - firstPicture;
      // One picture every 20 minutes from three devices; every 25th the same screen as the one
      // before on another device, every 40th the same picture again on the same device.
      const same = k % 25 === 1;
      const again = k % 40 === 2;
      const clip = makeClip(group, id(n), {
        type: "image",
        hash: `sha256:${n.toString(16).padStart(64, "0")}`,
        createdAt: iso(NOW - 80 * 86_400_000 + k * (HOUR / 3)),
        meta: {
          sourceDevice: DEVICES[again ? (k - 1) % 3 : k % 3],
          dimensions: k % 7 === 0 ? "1080x2400" : "1920x1080",
          mime: "image/png",
        },
      });
      pixels.set(clip.id, again ? `px${k - 1}` : `px${k}`);
      prints.set(clip.id, same || again ? k - 1 : k);
      part.push(clip);
      if (same || again) mutable.push(clip);
      continue;
    }
    const kind = n % 100;
    const text =
      kind === 1 || kind === 2
        ? `shared text ${Math.floor(n / 100)}`
        : `clip ${n} https://example.com/${n % 977} some words to index`;
    const clip = makeClip(group, id(n), {
      text,
      hash: contentHash("text", text),
      createdAt,
      meta: kind === 2 ? { lastCopiedAt: iso(NOW - HOUR), copyCount: 2 } : {},
      ...(kind === 3 ? { deletedAt: iso(NOW - 800 * HOUR) } : {}),
      ...(kind === 4 ? { expiresAt: iso(NOW - HOUR) } : {}),
    });
    part.push(clip);
    if (kind >= 1 && kind <= 4) mutable.push(clip);
  }
  await world.storage.upsertClips(part);
}

const fingerprint = (seed: number) => {
  const bytes = new Uint8Array(FINGERPRINT_BLOCK);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (seed * 31 + i * 7) & 0xff;
  return bytes;
};

const openRepo = async () => {
  const repo = new ClipRepo({
    engine: testEngine(world.storage, world.blobStore, group),
    surface: "main",
    desktop: true,
    nativeList: LIGHT ? { active: () => true, subscribe: () => () => undefined } : null,
    now: () => new Date(NOW),
    localStore: null,
    emit: async () => undefined,
  });
  vi.spyOn(repo, "imagePixelHashOf").mockImplementation(async (clip) => pixels.get(clip.id));
  vi.spyOn(repo, "imageFingerprintOf").mockImplementation(async (clip) =>
    fingerprint(prints.get(clip.id) ?? 0),
  );
  await repo.start();
  return repo;
};
console.log(
  `library of ${LIBRARY} clips (${PICTURES} pictures) ready in ${((performance.now() - seeded) / 1000).toFixed(1)} s`,
);

const figures = new Figures();
const note = (name: string, value: number) => figures.note(name, value);

describe(`first background run over ${LIBRARY} clips with ${PICTURES} pictures (encrypted database${LIGHT ? ", light store" : ""})`, () => {
  bench(
    "alternating rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        await world.storage.upsertClips(mutable);
        await world.storage.saveSettings({});
        const [floor, floorTask] = await longestTask(async () => {
          let afterId = "";
          for (;;) {
            const page = await world.storage.listClips({ limit: 200, afterId });
            if (page.length < 200) break;
            afterId = page.at(-1)!.id;
          }
        });
        note("floor: one paged pass over the library", floor);
        note("floor: longest task (ms)", floorTask);
        const repo = await openRepo();
        const maintenance = repo.maintenance();
        if (process.env.TARNO_BENCH_STEPS) {
          const target = maintenance as unknown as Record<string, (...a: unknown[]) => unknown>;
          for (const name of [
            "pruneHistory",
            "clearAutoPromotedSnippets",
            "retypeMisreadCode",
            "restoreLostContent",
            "refetchLostBodies",
            "resendProvenBodies",
            "dedupeLibrary",
          ]) {
            const original = target[name]!.bind(maintenance);
            target[name] = async (...args: unknown[]) => {
              const t = performance.now();
              const [, task] = await longestTask(async () => original(...args));
              console.log(
                name,
                (performance.now() - t).toFixed(0),
                "ms, longest task",
                task.toFixed(0),
              );
            };
          }
          // The clean-up of derived data runs beside the passes, on the storage itself.
          const storage = world.storage as unknown as Record<string, (...a: unknown[]) => unknown>;
          if (round === 0) {
            const collect = storage.garbageCollectDerived!.bind(world.storage);
            storage.garbageCollectDerived = async () => {
              const t = performance.now();
              let result: unknown;
              const [, task] = await longestTask(async () => (result = await collect()));
              console.log(
                "garbageCollectDerived",
                (performance.now() - t).toFixed(0),
                "ms, longest task",
                task.toFixed(0),
              );
              return result;
            };
          }
        }
        const [wall, task] = await longestTask(async () => {
          await repo.runBackgroundWork();
          await maintenance.whenIdle();
        });
        maintenance.stop();
        repo.close();
        note("first background run", wall);
        note("first background run: longest task (ms)", task);
        note("fingerprint comparisons", maintenance.lastComparisons);
      }
      figures.print(
        (name) =>
          /longest|comparisons/.test(name) ? undefined : "floor: one paged pass over the library",
        1,
      );
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
