// A backup of a 100,000-clip library with 5,000 pictures of 20 KB on the encrypted database of the
// bridge harness, then its restore by merge into an empty library of a second harness. Printed
// for each: wall time and peak page memory (heap and array buffers above the figure before the
// step, sampled by a 0 ms timer and at every command the page sends), and the archive's size.
//
//     npx vitest bench --run apps/desktop/src/backup/backup.bench.ts
//
// Sizes: TARNO_BENCH_LIBRARY, TARNO_BENCH_PICTURES, TARNO_BENCH_PICTURE_BYTES, TARNO_BENCH_ROUNDS.
import { createHash } from "node:crypto";
import { setFlagsFromString } from "node:v8";
import { runInNewContext } from "node:vm";
import { afterAll, bench, describe } from "vitest";
import type { Clip } from "@tarno/core/clip";
import { generateGroupKey } from "@tarno/core/crypto";
import { setTransport, type Transport } from "../bridge";
import { clipOpener } from "../runtime/runtimeContext";
import { nativeBlobStore } from "../blobs/blobStore";
import { nativeSqlBridge } from "../storage/sqlBridge";
import { SqliteStorage } from "../storage/sqliteStorage";
import { makeClip } from "../storage/testing/fixtures";
import { SyncClock } from "@tarno/core/sync";
import { settingsDefaults, type SettingsRecord } from "@tarno/core/shared";
import { harnessTransport } from "../test/harnessTransport";
import { Figures } from "../store/testing/benchFigures";
import { discardStagedArchive, importArchiveFile, stagedArchiveSource } from "./archiveCommands";
import { openDesktopArchive, restoreArchive, type RestoreHost } from "./restore";
import { writeArchive, type BackupSource } from "./writeArchive";

console.debug = () => undefined;

// Each step starts from a collected heap, so its figure is what the step itself holds.
setFlagsFromString("--expose-gc");
const collect = runInNewContext("gc") as () => void;

const LIBRARY = Number(process.env.TARNO_BENCH_LIBRARY ?? 100_000);
const PICTURES = Number(process.env.TARNO_BENCH_PICTURES ?? 5_000);
const PICTURE_BYTES = Number(process.env.TARNO_BENCH_PICTURE_BYTES ?? 20_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const MB = 1_048_576;
const NOW = Date.UTC(2026, 4, 1, 12);

const group = generateGroupKey();
const from = harnessTransport();
const into = harnessTransport();
afterAll(() => {
  setTransport(null);
  delete window.__TARNO_SHELL__;
  from.close();
  into.close();
});

function pageMemory(): number {
  const { heapUsed, arrayBuffers } = process.memoryUsage();
  return heapUsed + arrayBuffers;
}

// The highest page memory seen since `reset`, by a 0 ms timer and at every command sent.
const sampler = {
  peak: 0,
  running: false,
  sample() {
    sampler.peak = Math.max(sampler.peak, pageMemory());
  },
  start() {
    sampler.peak = pageMemory();
    sampler.running = true;
    const tick = () => {
      sampler.sample();
      if (sampler.running) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  },
  stop() {
    sampler.running = false;
    sampler.sample();
  },
};

let active = from;
const routed: Transport = {
  call(command, body, headers) {
    sampler.sample();
    return active.call(command, body, headers);
  },
};
window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
setTransport(routed);

const storageOf = () =>
  new SqliteStorage({
    bridge: nativeSqlBridge(),
    groupKey: () => group,
    decryptClip: clipOpener([group]),
  });

const id = (n: number) => `0190d000-0000-7000-8000-${String(n).padStart(12, "0")}`;
const iso = (ms: number) => new Date(ms).toISOString();
const hex = (n: number) => createHash("sha256").update(`picture ${n}`).digest("hex");

const seeded = performance.now();
const source = storageOf();
await source.init();
const blobs = nativeBlobStore();
const firstPicture = LIBRARY - PICTURES;
for (let start = 0; start < LIBRARY; start += 2_000) {
  const part: Clip[] = [];
  for (let n = start; n < Math.min(LIBRARY, start + 2_000); n++) {
    const createdAt = iso(NOW - 60 * 86_400_000 + n * 50_000);
    if (n >= firstPicture) {
      const blobId = hex(n);
      const bytes = new Uint8Array(PICTURE_BYTES).fill(n & 0xff);
      await blobs.put(blobId, bytes);
      part.push(
        makeClip(group, id(n), {
          type: "image",
          text: `picture ${n}`,
          hash: `sha256:${blobId}`,
          createdAt,
          blob: {
            id: blobId,
            keyId: group.id,
            iv: "AAAAAAAAAAAAAAAA",
            bytes: PICTURE_BYTES,
            mime: "image/png",
          },
          meta: { dimensions: "1920x1080", mime: "image/png" },
        }),
      );
      continue;
    }
    const text = `clip ${n} https://example.com/${n % 977} some words to index and a little more`;
    part.push(
      makeClip(group, id(n), {
        text,
        hash: `sha256:${createHash("sha256").update(text).digest("hex")}`,
        createdAt,
        updatedAt: createdAt,
      }),
    );
  }
  await source.upsertClips(part);
}
console.log(
  `library of ${LIBRARY} clips (${PICTURES} pictures of ${PICTURE_BYTES} bytes) ready in ${((performance.now() - seeded) / 1000).toFixed(1)} s`,
);

const backupSource: BackupSource = {
  listClips: (query) => source.listClips(query),
  listCollections: () => source.listCollections(),
  listDevices: () => source.listDevices(),
  groups: () => [group],
  publicKey: () => "public-key-text",
  settings: () => ({}),
  now: () => iso(NOW),
};

active = into;
const target = storageOf();
await target.init();
active = from;
let settings: SettingsRecord = settingsDefaults();
const restoreHost: RestoreHost = {
  storage: {
    listClips: (query) => target.listClips(query),
    getClips: (ids) => target.getClips(ids),
    listCollections: () => target.listCollections(),
    commitClipMutations: (clips, outbox) => target.commitClipMutations(clips, outbox),
  },
  groups: () => [group],
  clock: new SyncClock("dev-bench", 1),
  settings: () => settings,
  commitSettings: (record) => {
    settings = record;
    return Promise.resolve();
  },
  emitSettings: () => undefined,
  clearAll: () => Promise.resolve([]),
  restoreClips: () => Promise.resolve(),
  writeCollection: (collection) => target.upsertCollection(collection),
  refresh: () => Promise.resolve(),
  flushSync: () => undefined,
  now: () => iso(NOW),
};

/** Empties the receiving library, so every round restores into an empty one. */
async function emptyTarget(): Promise<void> {
  active = into;
  const sql = nativeSqlBridge();
  for (const table of ["clips", "clips_fts", "outbox", "collections"]) {
    await sql.execute(`DELETE FROM ${table}`, []);
  }
  for (const blobId of await blobs.list()) await blobs.delete(blobId);
  active = from;
}

async function measured<T>(work: () => Promise<T>): Promise<[T, number, number]> {
  collect();
  sampler.start();
  const base = sampler.peak;
  const start = performance.now();
  const value = await work();
  const wall = performance.now() - start;
  sampler.stop();
  return [value, wall, (sampler.peak - base) / MB];
}

const figures = new Figures();

describe(`backup and restore of ${LIBRARY} clips with ${PICTURES} pictures (encrypted database)`, () => {
  bench(
    "rounds (figures printed below)",
    async () => {
      for (let round = 0; round < ROUNDS; round++) {
        await emptyTarget();
        const [written, backupWall, backupPeak] = await measured(() =>
          writeArchive(backupSource, { pictures: true }),
        );
        figures.note("backup: wall (ms)", backupWall);
        figures.note("backup: peak page memory (MB)", backupPeak);
        figures.note("archive size (MB)", written.archive.size / MB);

        // The archive reaches the empty library as a picked file does.
        const origin = stagedArchiveSource(written.archive);
        const file = {
          size: written.archive.size,
          slice: (begin: number, end: number) => ({
            arrayBuffer: async () => {
              active = from;
              const bytes = await origin.read(begin, Math.min(end, written.archive.size) - begin);
              active = into;
              return bytes.slice().buffer;
            },
          }),
        };
        active = into;
        const staged = await importArchiveFile(file);
        active = from;
        await discardStagedArchive(written.archive.name);
        active = into;
        const [result, restoreWall, restorePeak] = await measured(async () => {
          const opened = await openDesktopArchive(stagedArchiveSource(staged), [group]);
          return restoreArchive(restoreHost, staged, opened, "merge");
        });
        await discardStagedArchive(staged.name);
        active = from;
        if (result.imported !== written.result.clips) {
          throw new Error(`restored ${result.imported} of ${written.result.clips} clips`);
        }
        figures.note("restore by merge: wall (ms)", restoreWall);
        figures.note("restore by merge: peak page memory (MB)", restorePeak);
      }
      figures.print(() => undefined, 1);
    },
    { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 },
  );
});
