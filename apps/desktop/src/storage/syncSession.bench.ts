// Device sync end to end: 10,000 records into an empty replica over the sealed in-memory pipe,
// on the in-memory storage and on the encrypted database of the bridge harness (records per
// second and frames), and applying one received range of 200 clips on the encrypted database
// (goal: median under 100 ms). Figures (min / median / max) are printed below the table.
//
//     npx vitest bench --run apps/desktop/src/storage/syncSession.bench.ts
import { afterAll, bench, describe } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import type { ClipSyncRecord } from "@tarno/core/records";
import { SyncReplica, type SyncRecord } from "@tarno/core/sync";
import { MemoryStorage } from "./memoryStorage";
import { SQL_SYNC_STATEMENTS } from "./rows/syncStatements";
import { SqliteStorage } from "./sqliteStorage";
import { makeClip } from "./testing/fixtures";
import { harnessBridge, type HarnessBridge } from "./testing/harnessBridge";
import { NOW, Pipe, device, memoryDevice, type Device } from "./testing/syncPipe";
import type { PageStorage } from "./types";

console.debug = () => undefined;

const RECORDS = Number(process.env.TARNO_BENCH_RECORDS ?? 10_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const APPLIES = 15;

const group: GroupKey = generateGroupKey();
const bridges: HarnessBridge[] = [];
afterAll(() => {
  for (const bridge of bridges) bridge.close();
});

async function sqliteStorage(): Promise<PageStorage> {
  const bridge = harnessBridge();
  bridges.push(bridge);
  const storage = new SqliteStorage({
    bridge,
    groupKey: () => group,
    now: () => NOW,
    schemaMaintenance: false,
    sync: SQL_SYNC_STATEMENTS,
  });
  await storage.init();
  return storage;
}

const source = await memoryDevice(group, "origin-source");
for (let start = 0; start < RECORDS; start += 500) {
  const clips = Array.from({ length: Math.min(500, RECORDS - start) }, (_, i) =>
    makeClip(group, `bench-${start + i}`, { text: `body of clip ${start + i} with a few words` }),
  );
  await source.storage.commitClipMutations(
    clips,
    clips.map((clip) => ({ kind: "clip", clip: { id: clip.id } })),
  );
}

function figures(label: string, values: number[], unit: string): void {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted[Math.floor(sorted.length / 2)]!;
  console.log(
    `${label}: min ${sorted[0]!.toFixed(1)} / median ${mid.toFixed(1)} / max ${sorted.at(-1)!.toFixed(1)} ${unit}`,
  );
}

async function transfer(target: () => Promise<PageStorage>, label: string): Promise<void> {
  const rates: number[] = [];
  let frames = 0;
  for (let round = 0; round < ROUNDS; round += 1) {
    const storage = await target();
    await storage.ensureSyncOrigin("origin-target");
    const empty: Device = device(storage, "origin-target");
    const pipe = new Pipe(source, empty);
    const started = performance.now();
    await pipe.open();
    await pipe.settle();
    const seconds = (performance.now() - started) / 1000;
    rates.push(RECORDS / seconds);
    frames = pipe.a.sent.length + pipe.b.sent.length;
  }
  figures(`${RECORDS} records over the pipe, ${label} (${frames} frames)`, rates, "records/s");
}

async function applies(): Promise<void> {
  const storage = await sqliteStorage();
  await storage.ensureSyncOrigin("origin-target");
  const replica = new SyncReplica({ storage, origin: "origin-target", now: () => NOW });
  const times: number[] = [];
  for (let k = 0; k < APPLIES; k += 1) {
    const records: SyncRecord[] = Array.from({ length: 200 }, (_, i) => {
      const seq = k * 200 + i + 1;
      const { content: _sealed, ...summary } = makeClip(group, `peer-${seq}`);
      const clip: ClipSyncRecord = { ...summary, text: `peer clip ${seq} with a few words` };
      return { kind: "clip", id: clip.id, versions: { "origin-peer": seq }, clip };
    });
    const started = performance.now();
    await replica.applyRange({
      origin: "origin-peer",
      after: k * 200,
      upTo: (k + 1) * 200,
      records,
    });
    times.push(performance.now() - started);
  }
  figures("applyRange of 200 clips, encrypted database", times, "ms");
}

describe("device sync", () => {
  bench(
    "10,000 records and 200-clip applies",
    async () => {
      await transfer(async () => {
        const storage = new MemoryStorage({ groupKey: () => group, now: () => NOW });
        await storage.init();
        return storage;
      }, "in memory");
      await transfer(sqliteStorage, "encrypted database");
      await applies();
    },
    { iterations: 1, warmupIterations: 0 },
  );
});
