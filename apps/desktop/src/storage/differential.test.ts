// The two storages side by side: seeded random operation sequences run against MemoryStorage and
// against SqliteStorage over the in-process engine, and every listing is compared after each
// step. A seed that once failed is pinned below so it keeps being run.
import { describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey, openText, sealText } from "@tarno/core/crypto";
import { seededRandom } from "@tarno/core/testing";
import { clipOpener } from "../runtime/runtimeContext";
import { MemoryStorage } from "./memoryStorage";
import type { Clip } from "@tarno/core/clip";
import type { ClipSummary, Collection } from "@tarno/core/records";
import { SqliteStorage } from "./sqliteStorage";
import { engineBridge } from "./testing/engineBridge";
import { FUTURE, makeClip, PAST } from "./testing/fixtures";
import type { PageStorage, StorageConfig } from "./types";

const SEQUENCES = 200;
const STEPS = 24;
// Seeds that found a difference once; run first, whatever SEQUENCES is.
// 86, 88, 107, 112: a revision id another clip's revision held was taken over in memory.
const PINNED_SEEDS: readonly number[] = [86, 88, 107, 112];

const NOW = Date.parse("2025-06-01T00:00:00.000Z");
const IDS = ["c0", "c1", "c2", "c3", "c4", "c5"];
const COLLECTIONS = ["k0", "k1", "k2"];
const TYPES = ["text", "code", "link", "image"] as const;
const TIMES = [
  "2025-01-01T00:00:00.000Z",
  "2025-03-01T00:00:00.000Z",
  "2025-05-31T00:00:00.000Z",
  "2025-05-31T00:00:00.000Z",
];
const BLOBS = ["a", "b"].map((c) => c.repeat(64));

type Random = () => number;
const pick = <T>(random: Random, items: readonly T[]): T =>
  items[Math.floor(random() * items.length)]!;
const subset = <T>(random: Random, items: readonly T[]): T[] => items.filter(() => random() < 0.4);
const maybe = <T>(random: Random, value: T, odds = 0.3): T | undefined =>
  random() < odds ? value : undefined;

function randomClip(random: Random, group: GroupKey, id: string): Clip {
  const blob = random() < 0.25 ? pick(random, BLOBS) : undefined;
  const text = pick(random, ["", "hello", "héllo wörld", "x".repeat(300), `text of ${id}`]);
  return makeClip(group, id, {
    text,
    type: pick(random, TYPES),
    pinned: random() < 0.3,
    sensitive: random() < 0.1,
    createdAt: pick(random, TIMES),
    updatedAt: pick(random, TIMES),
    deletedAt: maybe(random, PAST),
    expiresAt: maybe(random, pick(random, [PAST, FUTURE]), 0.25),
    collectionIds: subset(random, COLLECTIONS),
    hash: `sha256:${pick(random, ["h1", "h2", id])}`,
    meta: random() < 0.3 ? { lastCopiedAt: pick(random, TIMES) } : {},
    blob: blob
      ? { id: blob, keyId: group.id, iv: "AAAAAAAAAAAAAAAA", bytes: 3, mime: "x/y" }
      : undefined,
  });
}

function randomCollection(random: Random, id: string): Collection {
  return {
    id,
    name: pick(random, ["Work", "Home", ""]),
    icon: "folder",
    color: "#112233",
    order: Math.floor(random() * 3),
    localOnly: maybe(random, true),
    updatedAt: pick(random, TIMES),
    deletedAt: maybe(random, PAST, 0.2),
    clock: { counter: Math.floor(random() * 5), deviceId: "devA" },
  };
}

interface Step {
  name: string;
  run(storage: PageStorage): Promise<unknown>;
}

/** One random operation, drawn once and applied to both storages alike. */
function randomStep(random: Random, group: GroupKey): Step {
  const id = pick(random, IDS);
  const roll = random();
  if (roll < 0.3) {
    const clip = randomClip(random, group, id);
    return { name: `upsertClip ${id}`, run: (s) => s.upsertClip(clip) };
  }
  if (roll < 0.4) {
    const clips = subset(random, IDS).map((each) => randomClip(random, group, each));
    return { name: `upsertClips ${clips.length}`, run: (s) => s.upsertClips(clips) };
  }
  if (roll < 0.48) {
    const ids = subset(random, IDS);
    return { name: `deleteClips ${ids}`, run: (s) => s.deleteClips(ids) };
  }
  if (roll < 0.54) {
    const ids = subset(random, IDS);
    return { name: `hardDelete ${ids}`, run: (s) => s.hardDelete(ids) };
  }
  if (roll < 0.62) {
    const collection = randomCollection(random, pick(random, COLLECTIONS));
    return {
      name: `upsertCollection ${collection.id}`,
      run: (s) => s.upsertCollection(collection),
    };
  }
  if (roll < 0.7) {
    const list = maybe(random, pick(random, BLOBS), 0.7);
    const ref = list && { id: list, keyId: group.id, iv: "AAAAAAAAAAAAAAAA", bytes: 3, mime: "x" };
    return {
      name: `saveClipThumbnails ${id}`,
      run: (s) => s.saveClipThumbnails(ref ? { clipId: id, list: ref } : { clipId: id }),
    };
  }
  if (roll < 0.74) {
    return { name: `deleteClipThumbnails ${id}`, run: (s) => s.deleteClipThumbnails(id) };
  }
  if (roll < 0.8) {
    const record = {
      clipId: id,
      labels: subset(random, ["a", "b"]),
      ocrText: maybe(random, "seen"),
      model: "m",
      updatedAt: pick(random, TIMES),
    };
    return { name: `saveClipAiEnrichment ${id}`, run: (s) => s.saveClipAiEnrichment(record) };
  }
  if (roll < 0.83) {
    return { name: `deleteClipAiEnrichment ${id}`, run: (s) => s.deleteClipAiEnrichment(id) };
  }
  if (roll < 0.88) {
    const ids = subset(random, IDS);
    return { name: `recordPurged ${ids}`, run: (s) => s.recordPurged(ids, NOW) };
  }
  if (roll < 0.93) {
    const maxAgeMs = pick(random, [86_400_000, 30 * 86_400_000, 365 * 86_400_000]);
    return { name: `prune ${maxAgeMs}`, run: (s) => s.prune({ maxAgeMs, now: NOW }) };
  }
  if (roll < 0.95) {
    const revision = {
      id: `r${Math.floor(random() * 3)}`,
      clipId: id,
      title: "before",
      content: sealText(group, pick(random, ["old text", ""])),
      bytes: 8,
      reason: pick(random, ["conflict", "conflict", "edit"]),
      createdAt: pick(random, TIMES),
    };
    return { name: `saveClipRevision ${id}`, run: (s) => s.saveClipRevision(revision) };
  }
  if (roll < 0.96) {
    const device = {
      id: pick(random, ["d1", "d2"]),
      name: "Laptop",
      platform: "linux",
      lastSeenAt: pick(random, TIMES),
      publicKey: "pk",
      paired: random() < 0.5,
      online: random() < 0.5,
      isCurrent: false,
      trustState: pick(random, ["trusted", "revoked"] as const),
      revokedAt: maybe(random, PAST),
    };
    return { name: `upsertDevice ${device.id}`, run: (s) => s.upsertDevice(device) };
  }
  if (roll < 0.98) {
    const value = pick(random, [null, 1, "x", { a: [1, 2] }]);
    return { name: `setKv ${JSON.stringify(value)}`, run: (s) => s.setKv("k", value) };
  }
  const blob = pick(random, BLOBS);
  return { name: `clipsWithBlobId ${blob[0]}`, run: (s) => s.clipsWithBlobId(blob) };
}

// Content is sealed with a fresh IV on every read: compare what it opens to.
function comparable(group: GroupKey, clip: Clip | ClipSummary): object {
  const { content, html, ...rest } = clip as Partial<Clip> & ClipSummary;
  return {
    ...rest,
    ...(content ? { content: openText(group, content) } : {}),
    ...(html ? { html: openText(group, html) } : {}),
  };
}

const byId = <T extends { id: string }>(items: T[]): T[] =>
  [...items].sort((a, b) => a.id.localeCompare(b.id));

/** Everything a user or a subsystem can list, in a form both storages must agree on. */
async function listings(storage: PageStorage, group: GroupKey): Promise<Record<string, unknown>> {
  const clips = async (query: Parameters<PageStorage["listClips"]>[0]) =>
    (await storage.listClips(query)).map((clip) => comparable(group, clip));
  const summaries = async (query: Parameters<PageStorage["listClips"]>[0]) =>
    (await storage.listClipSummaries(query)).map((clip) => comparable(group, clip));
  return {
    live: await clips({}),
    all: await clips({ includeDeleted: true, includeExpired: true }),
    trash: await summaries({ deletedOnly: true }),
    pinned: await summaries({ pinned: true }),
    code: await summaries({ types: ["code", "link"] }),
    inCollection: await summaries({ collectionId: "k1", includeExpired: true }),
    page: await summaries({ limit: 2, offset: 1 }),
    collections: byId(await storage.listCollections()),
    thumbnails: [...(await storage.listClipThumbnails())].sort((a, b) =>
      a.clipId.localeCompare(b.clipId),
    ),
    enrichments: [...(await storage.listClipAiEnrichments())].sort((a, b) =>
      a.clipId.localeCompare(b.clipId),
    ),
    blobs: [...(await storage.referencedBlobIds())].sort(),
    liveTypes: [...(await storage.liveClipTypes())].sort(),
    duplicates: [...(await storage.duplicateContentHashes())].sort(),
    purged: await storage.purgedAmong(IDS),
    syncIds: await storage.listSyncClipIds(),
    syncIdsAll: await storage.listSyncClipIds({ includeDeleted: true, includeExpired: true }),
    syncRecords: await storage.getClipRecords(IDS),
    byHash: byId(
      (await storage.findByHashes(["sha256:h1", "sha256:h2"])).map(
        (clip) => comparable(group, clip) as { id: string },
      ),
    ),
    usage: await storage.storageUsage(),
    outsideRetention: await storage.countOutsideRetention(30 * 86_400_000, NOW),
    trashedBefore: (await storage.listTrashedBefore(TIMES[2]!)).sort(),
    revisions: await Promise.all(
      IDS.map(async (id) =>
        (await storage.listClipRevisions(id)).map((r) => ({
          ...r,
          content: openText(group, r.content),
        })),
      ),
    ),
    devices: byId(await storage.listDevices()),
    kv: await storage.getKv("k"),
  };
}

async function runSequence(seed: number): Promise<void> {
  const group = generateGroupKey();
  const config: StorageConfig = {
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => true,
    schemaMaintenance: false,
    now: () => NOW,
  };
  const memory = new MemoryStorage(config);
  const sqlite = new SqliteStorage({ ...config, bridge: await engineBridge() });
  await Promise.all([memory.init(), sqlite.init()]);
  const random = seededRandom(seed);
  const done: string[] = [];
  for (let i = 0; i < STEPS; i += 1) {
    const step = randomStep(random, group);
    done.push(step.name);
    const outcome = async (storage: PageStorage) => {
      try {
        return { answer: await step.run(storage) };
      } catch (error) {
        // The engines word their errors alike but name their classes differently.
        return { error: error instanceof Error ? error.message : String(error) };
      }
    };
    const [fromMemory, fromSqlite] = [await outcome(memory), await outcome(sqlite)];
    const where = `seed ${seed}, after steps: ${done.join("; ")}`;
    expect(normalise(group, fromSqlite), where).toEqual(normalise(group, fromMemory));
    expect(await listings(sqlite, group), where).toEqual(await listings(memory, group));
  }
}

function normalise(group: GroupKey, outcome: { answer?: unknown; error?: string }): unknown {
  if (!Array.isArray(outcome.answer)) return outcome;
  return {
    answer: byId(
      (outcome.answer as Clip[]).map((clip) => comparable(group, clip) as { id: string }),
    ),
  };
}

describe("MemoryStorage and SqliteStorage agree", () => {
  const seeds = [...PINNED_SEEDS, ...Array.from({ length: SEQUENCES }, (_, i) => i + 1)];
  // A sequence is a few hundred database round trips: a loaded machine can take far more than the
  // default five seconds without anything being wrong.
  it.each(seeds)(
    "seed %i",
    async (seed) => {
      try {
        await runSequence(seed);
      } catch (error) {
        // The seed is what a pinned regression needs.
        console.error(`storage differential failed: seed ${seed}`);
        throw error;
      }
    },
    30_000,
  );
});
