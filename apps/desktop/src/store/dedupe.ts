// Merging copies of the same clip: identical content (or, for pictures, identical pixels) and
// the same screenshot taken on two devices within the hour. The oldest copy stays and takes the
// others' recency, copy counts, pin and collections; the rest are deleted.
import { applyFieldChange, setMembership, type Clip, type ClipMeta } from "@tarno/core/clip";
import { recencyKey } from "@tarno/core/records";
import type { LamportClock } from "@tarno/core/shared";
import { isSyncable, outboxBodiesFor } from "../capture/commit";
import type { PageStorage } from "../storage/types";

export const FINGERPRINT_BLOCK = 27_648;
const MAX_BYTE_DIFFERENCE = 12;
const MAX_MEAN_DIFFERENCE = 2.5;
export const SAME_MOMENT_MS = 3_600_000;
const ASPECT_TOLERANCE = 0.01;

/**
 * Two comparison fingerprints show the same picture when they have the same length, made of
 * whole blocks, and in every block no byte differs by more than 12 and the mean by at most 2.5.
 */
export function fingerprintsMatch(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length || a.length === 0 || a.length % FINGERPRINT_BLOCK !== 0) return false;
  for (let start = 0; start < a.length; start += FINGERPRINT_BLOCK) {
    let sum = 0;
    for (let i = start; i < start + FINGERPRINT_BLOCK; i += 1) {
      const d = Math.abs(a[i]! - b[i]!);
      if (d > MAX_BYTE_DIFFERENCE) return false;
      sum += d;
    }
    if (sum / FINGERPRINT_BLOCK > MAX_MEAN_DIFFERENCE) return false;
  }
  return true;
}

/** Width over height of "W×H" or "WxH" dimensions; undefined when unreadable. */
export function aspectOf(dimensions: string | undefined): number | undefined {
  const m = /^\s*(\d+)\s*[x×X]\s*(\d+)\s*$/.exec(dimensions ?? "");
  if (!m) return undefined;
  const w = Number(m[1]);
  const h = Number(m[2]);
  return w > 0 && h > 0 ? w / h : undefined;
}

const copies = (clip: Pick<Clip, "meta">) => Math.max(1, clip.meta.copyCount ?? 1);

/**
 * The keeper rule: the survivor takes the newest recency of all copies and, when another copy
 * is more recent than it, the sum of their copy counts. Answers the new meta, or null when
 * nothing changes. Device sync uses the same rule for a clip two devices captured.
 */
export function keeperMeta(
  survivor: Clip,
  others: readonly Pick<Clip, "createdAt" | "meta">[],
): ClipMeta | null {
  const own = recencyKey(survivor);
  let latest = own;
  for (const other of others) {
    const key = recencyKey(other);
    if (key > latest) latest = key;
  }
  if (latest === own) return null;
  const total = others.reduce((sum, other) => sum + copies(other), copies(survivor));
  return { ...survivor.meta, lastCopiedAt: latest, copyCount: total };
}

/** What stamps the survivor's changes: the library's one clock. */
export interface SurvivorClock {
  tick(): LamportClock;
}

/** What a copy that gives way hands to the survivor. */
export type LoserState = Pick<
  Clip,
  "id" | "createdAt" | "meta" | "pinned" | "collectionIds" | "deletedAt" | "expiresAt"
>;

/**
 * The latest expiry among the survivor and the copies outside Trash, no expiry beating any; the
 * survivor's own when no copy outlives it.
 */
function keptExpiry(survivor: Clip, losers: readonly LoserState[]): string | undefined {
  let latest = survivor.expiresAt;
  for (const loser of losers) {
    if (latest === undefined) break;
    if (loser.deletedAt) continue;
    if (loser.expiresAt === undefined || loser.expiresAt > latest) latest = loser.expiresAt;
  }
  return latest;
}

/**
 * The survivor after a merge, or null when it stays as it is: the later use with summed copy
 * counts, the pin, every collection of the others, and, so that no copy the user kept goes with
 * the losers, the way back from Trash and the later expiry of a copy outside Trash; each change
 * with a fresh tick.
 */
export function mergedSurvivor(
  survivor: Clip,
  losers: readonly LoserState[],
  clock: SurvivorClock,
  now: string,
): Clip | null {
  let next = survivor;
  let changed = false;
  const meta = keeperMeta(survivor, losers);
  if (meta) {
    next = applyFieldChange(next, { meta }, clock.tick(), now);
    changed = true;
  }
  if (!survivor.pinned && losers.some((o) => o.pinned)) {
    next = applyFieldChange(next, { pinned: true }, clock.tick(), now);
    changed = true;
  }
  const have = new Set(next.collectionIds);
  for (const loser of losers) {
    for (const collectionId of loser.collectionIds) {
      if (have.has(collectionId)) continue;
      have.add(collectionId);
      next = setMembership(next, collectionId, true, clock.tick(), now);
      changed = true;
    }
  }
  if (survivor.deletedAt && losers.some((o) => !o.deletedAt)) {
    next = applyFieldChange(next, { deletedAt: undefined }, clock.tick(), now);
    changed = true;
  }
  const expiresAt = keptExpiry(survivor, losers);
  if (expiresAt !== survivor.expiresAt) {
    next = applyFieldChange(next, { expiresAt }, clock.tick(), now);
    changed = true;
  }
  return changed ? next : null;
}

/**
 * After device sync folded a copy into a survivor: the survivor takes what `mergedSurvivor` gives
 * and is saved with its outbox entry. Answers the stored survivor, or null when it is gone or
 * had nothing to take. A survivor in Trash is merged too: a loser outside Trash brings it back.
 */
export async function collapseInto(
  storage: Pick<PageStorage, "getClip" | "commitClipMutations">,
  clock: SurvivorClock,
  survivorId: string,
  loser: LoserState,
  now: string,
): Promise<Clip | null> {
  const survivor = await storage.getClip(survivorId);
  if (!survivor) return null;
  const next = mergedSurvivor(survivor, [loser], clock, now);
  if (!next) return null;
  await storage.commitClipMutations([next], outboxBodiesFor(next));
  return next;
}

/** Oldest first; equal times by id. */
export function byAge(a: Clip, b: Clip): number {
  if (a.createdAt !== b.createdAt) return a.createdAt < b.createdAt ? -1 : 1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

/**
 * Answers a function to await inside long loops: it gives the page's event loop a turn once
 * `sliceMs` have passed since the last one, so no single task holds the page for long.
 */
export function pacer(sliceMs = 8): () => Promise<void> {
  let since = performance.now();
  return async () => {
    if (performance.now() - since < sliceMs) return;
    await new Promise<void>((resolve) => setTimeout(resolve, 0));
    since = performance.now();
  };
}

export interface DedupeSources {
  /** The pixel hash of a picture, from the cache or the core; undefined when it cannot be had. */
  pixelHashOf(clip: Clip): Promise<string | undefined>;
  /** The comparison fingerprint of a picture; undefined when it cannot be had. */
  fingerprintOf(clip: Clip): Promise<Uint8Array | undefined>;
}

export interface DedupePlan {
  groups: Clip[][];
  comparisons: number;
}

/**
 * Groups the candidates. Clips that sync and clips that stay on this device are never put in
 * one group: a merge across them would either push a local-only clip's purge to other devices
 * or delete the synced copy everywhere while the kept one never leaves this device.
 */
export async function planDuplicateGroups(
  candidates: readonly Clip[],
  sources: DedupeSources,
): Promise<DedupePlan> {
  const pace = pacer();
  const keyed = new Map<string, Clip[]>();
  for (const clip of candidates) {
    await pace();
    let key = clip.hash;
    if (clip.type === "image") {
      const pixels = await sources.pixelHashOf(clip);
      if (pixels) key = `pixels:${pixels}`;
    }
    const side = isSyncable(clip) ? "sync" : "local";
    const full = `${side}\u0000${key}`;
    const list = keyed.get(full);
    if (list) list.push(clip);
    else keyed.set(full, [clip]);
  }
  const groups = [...keyed.entries()].map(([key, members]) => ({
    key,
    members,
    devices: new Set(members.map((m) => m.meta.sourceDevice).filter((d) => d !== undefined)),
  }));

  // Union-find over the groups for the cross-device picture joins.
  const parent = groups.map((_, i) => i);
  const root = (i: number): number => {
    while (parent[i] !== i) i = parent[i] = parent[parent[i]!]!;
    return i;
  };
  interface Lead {
    group: number;
    clip: Clip;
    at: number;
    aspect: number;
    sync: boolean;
  }
  const leads: Lead[] = [];
  groups.forEach((group, index) => {
    const oldest = group.members.filter((m) => m.type === "image").sort(byAge)[0];
    if (!oldest || !oldest.meta.sourceDevice) return;
    const aspect = aspectOf(oldest.meta.dimensions);
    const at = Date.parse(oldest.createdAt);
    if (aspect === undefined || !Number.isFinite(at)) return;
    leads.push({ group: index, clip: oldest, at, aspect, sync: isSyncable(oldest) });
  });
  leads.sort((a, b) => a.at - b.at);
  const prints = new Map<string, Uint8Array | null>();
  const printOf = async (clip: Clip) => {
    if (!prints.has(clip.id)) prints.set(clip.id, (await sources.fingerprintOf(clip)) ?? null);
    return prints.get(clip.id) ?? null;
  };
  let comparisons = 0;
  for (let i = 0; i < leads.length; i += 1) {
    const a = leads[i]!;
    for (let j = i + 1; j < leads.length && leads[j]!.at - a.at <= SAME_MOMENT_MS; j += 1) {
      const b = leads[j]!;
      await pace();
      if (a.sync !== b.sync) continue;
      if (Math.abs(a.aspect - b.aspect) > ASPECT_TOLERANCE * Math.max(a.aspect, b.aspect)) continue;
      const ra = root(a.group);
      const rb = root(b.group);
      if (ra === rb) continue;
      const da = groups[ra]!.devices;
      const db = groups[rb]!.devices;
      if ([...db].some((d) => da.has(d))) continue;
      const [fa, fb] = [await printOf(a.clip), await printOf(b.clip)];
      if (!fa || !fb) continue;
      comparisons += 1;
      if (!fingerprintsMatch(fa, fb)) continue;
      // The later joins the earlier.
      parent[rb] = ra;
      for (const d of db) da.add(d);
    }
  }
  const joined = new Map<number, Clip[]>();
  groups.forEach((group, index) => {
    const r = root(index);
    const list = joined.get(r);
    if (list) list.push(...group.members);
    else joined.set(r, [...group.members]);
  });
  return {
    groups: [...joined.values()].filter((g) => g.length >= 2).map((g) => g.sort(byAge)),
    comparisons,
  };
}
