// The sync engine between two real cores (bridge harnesses on fresh encrypted libraries, one Node
// process standing for both pages): 10,000 records over the local network and over the relay on
// loopback (goal: under 20 s each), with the longest stall of the process's event loop during the
// exchange (goal: none over 50 ms; both engines share this loop, so a page alone stalls less);
// and sealing and opening blob chunks the way the page does it (MB/s). Figures (min / median /
// max) are printed below the table.
//
//     npx vitest bench --run apps/desktop/src/storage/syncEngine.native.bench.ts
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { monitorEventLoopDelay } from "node:perf_hooks";
import { afterAll, bench, describe } from "vitest";
import {
  derivePairKey,
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  type GroupKey,
} from "@tarno/core/crypto";
import { RelaySocket, relayWebSocketUrl } from "@tarno/core/relay";
import {
  BLOB_CHUNK,
  decodeFrame,
  decodeLanPacket,
  encodeBlobFrame,
  encodeLanPacket,
  frameAdditionalData,
} from "@tarno/core/sync";
import { startRelayProcess } from "@tarno/core/testing/relay";
import { coreSide, type CoreSide } from "./testing/coreSide";
import { makeClip } from "./testing/fixtures";
import { deviceRecord, nodeSocket } from "./testing/syncSides";

console.debug = () => undefined;

const RECORDS = Number(process.env.TARNO_BENCH_RECORDS ?? 10_000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 3);
const CHUNKS = 64;

const cleanups: (() => Promise<void> | void)[] = [];
afterAll(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

function figures(label: string, values: number[], unit: string, digits = 1): void {
  const sorted = [...values].sort((x, y) => x - y);
  const mid = sorted[Math.floor(sorted.length / 2)]!;
  console.log(
    `${label}: min ${sorted[0]!.toFixed(digits)} / median ${mid.toFixed(digits)} / max ${sorted.at(-1)!.toFixed(digits)} ${unit}`,
  );
}

function side(
  group: GroupKey,
  folder: string,
  relay: string | null,
  changed: () => void,
): Promise<CoreSide> {
  return coreSide(
    group,
    folder,
    {
      relaySocket: () =>
        relay
          ? new RelaySocket(relayWebSocketUrl(relay), () => undefined, { createSocket: nodeSocket })
          : null,
      onChanged: changed,
    },
    false,
  );
}

/** Seconds for RECORDS clips of a to reach b, and the longest event-loop stall meanwhile (ms). */
async function exchange(route: "lan" | "relay", relay: string | null): Promise<[number, number]> {
  const group = generateGroupKey();
  const folder = mkdtempSync(join(tmpdir(), "tarno-discovery-"));
  let check: (() => void) | null = null;
  const changed = () => check?.();
  const made: CoreSide[] = [];
  try {
    const a = await side(group, folder, relay, changed);
    made.push(a);
    const b = await side(group, folder, relay, changed);
    made.push(b);
    await a.storage.upsertDevice(deviceRecord(b.identity, false));
    await b.storage.upsertDevice(deviceRecord(a.identity, false));
    for (let start = 0; start < RECORDS; start += 500) {
      const clips = Array.from({ length: Math.min(500, RECORDS - start) }, (_, i) =>
        makeClip(group, `bench-${String(start + i).padStart(6, "0")}`, {
          text: `body of clip ${start + i} with a few words`,
        }),
      );
      await a.storage.commitClipMutations(
        clips,
        clips.map((clip) => ({ kind: "clip", clip: { id: clip.id } })),
      );
    }
    const arrived = new Promise<void>((done) => {
      let busy = false;
      check = () => {
        if (busy) return;
        busy = true;
        void b.storage
          .syncVector()
          .then((vector) => {
            if ((vector[a.id] ?? 0) >= RECORDS) done();
          })
          .finally(() => (busy = false));
      };
    });
    const stalls = monitorEventLoopDelay({ resolution: 5 });
    const started = performance.now();
    stalls.enable();
    const adapter = route === "lan" ? "p2pAdapter" : "relayAdapter";
    await a.engine[adapter].start();
    await b.engine[adapter].start();
    await arrived;
    const seconds = (performance.now() - started) / 1000;
    stalls.disable();
    return [seconds, stalls.max / 1e6];
  } finally {
    for (const s of made) s.engine.stop();
    await Promise.all(made.map((s) => s.core.close()));
    rmSync(folder, { recursive: true, force: true });
  }
}

async function routes(): Promise<void> {
  const relayProcess = await startRelayProcess();
  cleanups.push(relayProcess.stop);
  const relay = relayProcess.address;
  for (const route of ["lan", "relay"] as const) {
    const rates: number[] = [];
    const seconds: number[] = [];
    const stalls: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const [s, stall] = await exchange(route, relay);
      seconds.push(s);
      rates.push(RECORDS / s);
      stalls.push(stall);
    }
    figures(`${RECORDS} records between two cores over ${route}`, seconds, "s", 2);
    figures(`  rate over ${route}`, rates, "records/s", 0);
    figures(`  longest event-loop stall over ${route}`, stalls, "ms", 1);
  }
}

function chunks(): void {
  const group = generateGroupKey();
  const a = generateIdentity();
  const b = generateIdentity();
  const key = derivePairKey(a, b.publicKey, group);
  const from = deviceIdOf(a.publicKey);
  const to = deviceIdOf(b.publicKey);
  const chunk = new Uint8Array(BLOB_CHUNK).map((_, i) => i & 0xff);
  const sendRates: number[] = [];
  const openRates: number[] = [];
  for (let round = 0; round < 5; round += 1) {
    const frames: Uint8Array[] = [];
    let started = performance.now();
    for (let i = 0; i < CHUNKS; i += 1) {
      const frame = encodeBlobFrame(
        key,
        {
          t: "blobData",
          id: "ab".repeat(32),
          offset: i * BLOB_CHUNK,
          total: CHUNKS * BLOB_CHUNK,
          bytes: chunk,
        },
        frameAdditionalData(from, to),
      );
      frames.push(encodeLanPacket({ t: "data", from, to, payload: frame }));
    }
    const mb = (CHUNKS * BLOB_CHUNK) / 1_048_576;
    sendRates.push(mb / ((performance.now() - started) / 1000));
    started = performance.now();
    for (const bytes of frames) {
      const packet = decodeLanPacket(bytes);
      if (packet?.t !== "data") throw new Error("not a data packet");
      decodeFrame(() => key, packet.payload, frameAdditionalData(from, to));
    }
    openRates.push(mb / ((performance.now() - started) / 1000));
  }
  figures("blob chunks sealed and packed for sending", sendRates, "MB/s", 0);
  figures("blob chunks unpacked and opened", openRates, "MB/s", 0);
}

describe("sync engine between two cores", () => {
  bench(
    "10,000 records over the local network and the relay; blob chunks",
    async () => {
      chunks();
      await routes();
    },
    { iterations: 1, warmupIterations: 0 },
  );
});
