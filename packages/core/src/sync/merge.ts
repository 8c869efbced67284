// The merge of two copies of one clip or collection: the greater stamp wins whole, ties go the
// same way on every device, and collection memberships merge entry by entry.
import type { Members, MemberEntry } from "../clip/types";
import { compareClocks, type LamportClock } from "../shared/clock";

/** The canonical text of a value: keys sorted by code unit, bytes spelled out. */
export function canonicalJson(value: unknown): string {
  if (value instanceof Uint8Array) return `bytes:${value.join(",")}`;
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
  if (typeof value !== "object" || value === null) {
    return (JSON.stringify(value) as string | undefined) ?? "undefined";
  }
  const record = value as Record<string, unknown>;
  const keys = Object.keys(record).sort();
  return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`).join(",")}}`;
}

function canonicalWithout(value: object, leftOut: readonly string[]): string {
  const copy: Record<string, unknown> = { ...value };
  for (const key of leftOut) delete copy[key];
  return canonicalJson(copy);
}

interface Timed {
  readonly updatedAt: string;
}

/** The later `updatedAt` wins; then the greater canonical text; a full tie goes to `a`. */
export function pickByTieBreak<T extends Timed>(a: T, b: T, leftOut: readonly string[]): T {
  if (a.updatedAt !== b.updatedAt) return a.updatedAt > b.updatedAt ? a : b;
  return canonicalWithout(a, leftOut) >= canonicalWithout(b, leftOut) ? a : b;
}

/** Entry by entry: one side's entry as it is, else the greater clock (`a` on a tie). */
export function mergeMembers(a: Members, b: Members): Members {
  const out: Record<string, MemberEntry> = { ...a };
  for (const [id, entry] of Object.entries(b)) {
    const mine = out[id];
    if (!mine || compareClocks(mine.clock, entry.clock) < 0) out[id] = entry;
  }
  return out;
}

function presentIds(members: Members): string[] {
  return Object.keys(members)
    .filter((id) => members[id]?.present === true)
    .sort();
}

/** The fields a clip merge reads; the rest travels with the winner. */
export interface MergeableClip extends Timed {
  readonly id: string;
  readonly fieldsClock: LamportClock;
  readonly members: Members;
  readonly collectionIds: readonly string[];
  readonly createdAt: string;
}

const CLIP_TIE_LEFT_OUT = ["members", "collectionIds", "createdAt", "updatedAt"];

export function mergeClip<T extends MergeableClip>(a: T, b: T): T {
  if (a.id !== b.id) throw new Error(`cannot merge different clips: ${a.id} vs ${b.id}`);
  const order = compareClocks(a.fieldsClock, b.fieldsClock);
  const winner = order > 0 ? a : order < 0 ? b : pickByTieBreak(a, b, CLIP_TIE_LEFT_OUT);
  const members = mergeMembers(a.members, b.members);
  return {
    ...winner,
    createdAt: a.createdAt <= b.createdAt ? a.createdAt : b.createdAt,
    updatedAt: a.updatedAt >= b.updatedAt ? a.updatedAt : b.updatedAt,
    members,
    collectionIds: presentIds(members),
  };
}

export interface MergeableCollection extends Timed {
  readonly id: string;
  readonly clock: LamportClock;
}

export function mergeCollection<T extends MergeableCollection>(a: T, b: T): T {
  if (a.id !== b.id) throw new Error(`cannot merge different collections: ${a.id} vs ${b.id}`);
  const order = compareClocks(a.clock, b.clock);
  const winner = order > 0 ? a : order < 0 ? b : pickByTieBreak(a, b, ["updatedAt"]);
  return { ...winner, updatedAt: a.updatedAt >= b.updatedAt ? a.updatedAt : b.updatedAt };
}
