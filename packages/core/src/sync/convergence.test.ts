// Three replicas edit one clip, one collection and one purge offline; their copies then reach
// each other in random order, some twice. The record merge must be commutative, associative and
// idempotent, and every replica must end with the same record. A seed that once failed is pinned.
import { describe, expect, it } from "vitest";
import { contentHash } from "../clip/hash";
import type { Collection } from "../records/collection";
import { makeClipRecord, seededRandom } from "../testing/fakes";
import { SyncClock, advanceClock } from "./clock";
import { canonicalJson } from "./merge";
import { mergeRecords, recordKey, type ClipRecord, type SyncRecord } from "./records";

const PINNED_SEEDS: readonly number[] = [];
const SEQUENCES = 150;
const DEVICES = ["devAAAAAAAAA", "devBBBBBBBBB", "devCCCCCCCCC"] as const;
const WORDS = ["alpha", "beta", "gamma", "delta"];
const COLLECTIONS = ["X", "Y", "Z"];

type Random = () => number;
const pick = <T>(random: Random, list: readonly T[]): T =>
  list[Math.floor(random() * list.length)]!;

function startingRecords(): SyncRecord[] {
  const clip = makeClipRecord({
    id: "clip-1",
    text: "alpha",
    hash: contentHash("text", "alpha"),
    fieldsClock: { counter: 1, deviceId: DEVICES[0] },
  });
  const collection: Collection = {
    id: "col-1",
    name: "Work",
    icon: "🗂",
    color: "#0d9488",
    order: 0,
    updatedAt: "2026-01-01T00:00:00.000Z",
    clock: { counter: 1, deviceId: DEVICES[0] },
  };
  return [
    { kind: "clip", id: clip.id, versions: { [DEVICES[0]]: 1 }, clip },
    { kind: "collection", id: collection.id, versions: { [DEVICES[0]]: 2 }, collection },
    { kind: "purge", id: "gone-1", versions: { [DEVICES[0]]: 3 } },
  ];
}

class Replica {
  readonly records = new Map<string, SyncRecord>();
  readonly clock: SyncClock;
  private seq = 0;

  constructor(
    readonly device: string,
    start: readonly SyncRecord[],
  ) {
    this.clock = new SyncClock(device, 1);
    for (const record of start) this.records.set(recordKey(record.kind, record.id), record);
  }

  receive(record: SyncRecord): void {
    const key = recordKey(record.kind, record.id);
    const mine = this.records.get(key);
    if (record.kind === "clip") {
      this.clock.observe(record.clip.fieldsClock);
      for (const entry of Object.values(record.clip.members)) this.clock.observe(entry.clock);
    }
    if (record.kind === "collection") this.clock.observe(record.collection.clock);
    this.records.set(key, mine ? mergeRecords(mine, record) : record);
  }

  /** One random local edit; answers the record as this replica would send it. */
  edit(random: Random, time: string): SyncRecord {
    const kind = pick(random, ["clip", "clip", "clip", "collection", "purge"] as const);
    const key = recordKey(
      kind,
      kind === "clip" ? "clip-1" : kind === "collection" ? "col-1" : "gone-1",
    );
    const record = this.records.get(key)!;
    const versions = { ...record.versions, [this.device]: ++this.seq };
    if (record.kind === "purge") return this.keep({ ...record, versions });
    if (record.kind === "collection") {
      const collection = {
        ...record.collection,
        name: pick(random, WORDS),
        order: Math.floor(random() * 5),
        clock: this.clock.tick(),
        updatedAt: time,
      };
      return this.keep({ ...record, versions, collection });
    }
    return this.keep({ ...record, versions, clip: this.editClip(random, record.clip, time) });
  }

  private editClip(random: Random, clip: ClipRecord, time: string): ClipRecord {
    const change = pick(random, ["title", "pin", "text", "trash", "member", "member"] as const);
    if (change === "member") {
      const id = pick(random, COLLECTIONS);
      const entry = {
        present: random() < 0.6,
        clock: advanceClock(this.clock.tick(), clip.members[id]?.clock),
      };
      const members = { ...clip.members, [id]: entry };
      const collectionIds = Object.keys(members)
        .filter((k) => members[k]!.present)
        .sort();
      return { ...clip, members, collectionIds, updatedAt: time };
    }
    const fields: Partial<ClipRecord> =
      change === "title"
        ? { title: pick(random, WORDS) }
        : change === "pin"
          ? { pinned: !clip.pinned }
          : change === "text"
            ? (() => {
                const text = pick(random, WORDS);
                return { text, preview: text, hash: contentHash("text", text) };
              })()
            : { deletedAt: clip.deletedAt ? undefined : time };
    const { deletedAt, ...rest } = { ...clip, ...fields, updatedAt: time };
    const out: ClipRecord = deletedAt === undefined ? rest : { ...rest, deletedAt };
    return { ...out, fieldsClock: advanceClock(this.clock.tick(), clip.fieldsClock) };
  }

  private keep(record: SyncRecord): SyncRecord {
    this.records.set(recordKey(record.kind, record.id), record);
    return record;
  }
}

const same = (a: SyncRecord, b: SyncRecord) => canonicalJson(a) === canonicalJson(b);

function run(seed: number): void {
  const random = seededRandom(seed);
  const replicas = DEVICES.map((device) => new Replica(device, startingRecords()));
  const sent: SyncRecord[] = [];
  const time = (step: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, step % 5)).toISOString();
  for (let step = 0; step < 40; step++) {
    const replica = pick(random, replicas);
    if (random() < 0.6) sent.push(replica.edit(random, time(step)));
    else if (sent.length > 0) replica.receive(pick(random, sent));
  }

  // The merge's algebra over copies of one record.
  for (let i = 0; i < 30; i++) {
    const a = pick(random, sent);
    const peers = sent.filter((r) => r.kind === a.kind && r.id === a.id);
    const b = pick(random, peers);
    const c = pick(random, peers);
    const where = `seed ${seed}: ${canonicalJson([a, b, c])}`;
    expect(same(mergeRecords(a, b), mergeRecords(b, a)), where).toBe(true);
    expect(
      same(mergeRecords(mergeRecords(a, b), c), mergeRecords(a, mergeRecords(b, c))),
      where,
    ).toBe(true);
    expect(same(mergeRecords(a, a), a), where).toBe(true);
  }

  // Everything reaches everyone, in a random order and partly twice.
  for (const replica of replicas) {
    const inbox = [...sent, ...sent.filter(() => random() < 0.3)];
    for (let i = inbox.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      [inbox[i], inbox[j]] = [inbox[j]!, inbox[i]!];
    }
    for (const record of inbox) replica.receive(record);
  }
  const [first, ...rest] = replicas.map((replica) =>
    canonicalJson([...replica.records.entries()].sort(([a], [b]) => (a < b ? -1 : 1))),
  );
  for (const other of rest) expect(other, `seed ${seed}`).toBe(first);
}

describe("replicas converge", () => {
  const seeds = [...PINNED_SEEDS, ...Array.from({ length: SEQUENCES }, (_, i) => i + 1)];
  it.each(seeds)("seed %i", (seed) => {
    try {
      run(seed);
    } catch (error) {
      console.error(`sync convergence failed: seed ${seed}`);
      throw error;
    }
  });
});
