// Three devices editing one library while their frames are dropped, repeated and reordered and
// their sessions restart; now and then two devices copy the same content. Once the links heal,
// every device must hold the same records, with one clip left per content: the oldest copy. A
// seed that ever fails is kept in PINNED_SEEDS.
import { describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  SyncClock,
  SyncReplica,
  canonicalJson,
  stampFields,
  stampMembership,
  stampTrash,
} from "@tarno/core/sync";
import { collapseInto } from "../store/dedupe";
import { MemoryStorage } from "./memoryStorage";
import { makeClip } from "./testing/fixtures";
import { NOW, Pipe, capture, type Device } from "./testing/syncPipe";

// 1129: the changes a fold of twins left waited for the next local change before they travelled.
const PINNED_SEEDS: number[] = [1129];
const RANDOM_SEEDS = Number(process.env.TARNO_FUZZ_SEEDS ?? 12);
const STEPS = 40;

/** mulberry32: small, fast and the same on every machine. */
function rng(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
}

interface FuzzDevice extends Device {
  clock: SyncClock;
}

async function fuzzDevice(
  group: GroupKey,
  id: string,
  clockTime: () => string,
): Promise<FuzzDevice> {
  const storage = new MemoryStorage({ groupKey: () => group, now: () => NOW });
  await storage.init();
  await storage.ensureSyncOrigin(id);
  const clock = new SyncClock(id);
  const replica = new SyncReplica({
    storage,
    origin: id,
    now: () => NOW,
    observeClock: (stamp) => clock.observe(stamp),
    onTwinCollapsed: async ({ survivorId, loser }) =>
      (await collapseInto(storage, clock, survivorId, loser, clockTime())) !== null,
  });
  return { id, storage, replica, clock };
}

async function snapshot(d: Device): Promise<string[]> {
  const ids = (await d.storage.listClips({ includeDeleted: true, includeExpired: true }))
    .map((clip) => clip.id)
    .sort();
  const records = await d.storage.getClipRecords(ids);
  return records.map((record) => canonicalJson(record)).sort();
}

async function run(seed: number): Promise<void> {
  const random = rng(seed);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)]!;
  const group = generateGroupKey();
  // One wall clock for all: a stamp's time never goes back behind the edit it follows.
  let step = 0;
  const clockTime = () => new Date(NOW + step * 1000).toISOString();
  const devices = [
    await fuzzDevice(group, "origin-fuzz-a", clockTime),
    await fuzzDevice(group, "origin-fuzz-b", clockTime),
    await fuzzDevice(group, "origin-fuzz-c", clockTime),
  ];
  const pipes = [
    new Pipe(devices[0]!, devices[1]!),
    new Pipe(devices[1]!, devices[2]!),
    new Pipe(devices[0]!, devices[2]!),
  ];
  let chaos = true;
  for (const pipe of pipes) {
    pipe.mangle = (inbox) => {
      if (!chaos || inbox.length === 0) return;
      const roll = random();
      const at = Math.floor(random() * inbox.length);
      if (roll < 0.1) inbox.splice(at, 1);
      else if (roll < 0.2) inbox.splice(at, 0, inbox[at]!);
      else if (roll < 0.3 && at + 1 < inbox.length) {
        [inbox[at], inbox[at + 1]] = [inbox[at + 1]!, inbox[at]!];
      }
    };
    await pipe.open();
  }
  let made = 0;
  // Every copy made, by content: the oldest of each must be the one left.
  const copies = new Map<string, { id: string; createdAt: string }[]>();
  for (; step < STEPS; step += 1) {
    const d = pick(devices);
    const roll = random();
    const known = await d.storage.listClips({ includeDeleted: true });
    if (roll < 0.45 || known.length === 0) {
      made += 1;
      const id = `f${seed}-${made}`;
      const hash = random() < 0.3 ? `sha256:twin${made % 3}` : `sha256:${id}`;
      const createdAt = clockTime();
      copies.set(hash, [...(copies.get(hash) ?? []), { id, createdAt }]);
      await capture(d, makeClip(group, id, { fieldsClock: d.clock.tick(), createdAt, hash }));
    } else {
      const clip = pick(known);
      const at = clockTime();
      const next =
        roll < 0.65
          ? stampFields(clip, { title: `t${step}`, pinned: !clip.pinned }, d.clock.tick(), at)
          : roll < 0.8
            ? stampMembership(
                clip,
                "col-x",
                !clip.collectionIds.includes("col-x"),
                d.clock.tick(),
                at,
              )
            : stampTrash(clip, d.clock.tick(), at);
      await d.storage.commitClipMutations([next], [{ kind: "clip", clip: { id: next.id } }]);
    }
    for (const pipe of pipes) {
      if (pipe.left === d) await pipe.a.session.localChanged();
      if (pipe.right === d) await pipe.b.session.localChanged();
    }
    if (random() < 0.1) {
      const pipe = pick(pipes);
      const side = random() < 0.5 ? "a" : "b";
      pipe.restart(side);
      await pipe[side].session.open();
    }
    await pick(pipes).settle();
  }
  // Heal: the links stop losing frames and every session starts again.
  chaos = false;
  for (const pipe of pipes) {
    pipe.a.inbox.length = 0;
    pipe.b.inbox.length = 0;
    pipe.restart("a");
    pipe.restart("b");
    await pipe.open();
  }
  for (let round = 0; round < 4; round += 1) for (const pipe of pipes) await pipe.settle();
  const [first, ...rest] = await Promise.all(devices.map(snapshot));
  for (const other of rest) expect(other).toEqual(first);
  const left = new Map<string, string[]>();
  for (const record of first!) {
    const { hash, id } = JSON.parse(record) as { hash: string; id: string };
    left.set(hash, [...(left.get(hash) ?? []), id]);
  }
  for (const [hash, made] of copies) {
    const oldest = [...made].sort((x, y) =>
      x.createdAt === y.createdAt ? (x.id < y.id ? -1 : 1) : x.createdAt < y.createdAt ? -1 : 1,
    )[0]!;
    expect(left.get(hash), hash).toEqual([oldest.id]);
  }
  const vectors = await Promise.all(devices.map((d) => d.storage.syncVector()));
  for (const vector of vectors.slice(1)) expect(vector).toEqual(vectors[0]);
}

describe("three replicas under dropped, repeated and reordered frames", () => {
  const seeds = [...PINNED_SEEDS, ...Array.from({ length: RANDOM_SEEDS }, (_, i) => 1_000 + i)];
  it.each(seeds)("seed %i converges", async (seed) => {
    try {
      await run(seed);
    } catch (error) {
      console.error(`sync fuzz failed with seed ${seed}`);
      throw error;
    }
  });
});
