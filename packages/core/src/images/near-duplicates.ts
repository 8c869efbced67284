// Near-duplicate pictures: perceptual hashes within 8 bits of each other, found through band buckets.

/** Two hashes are near duplicates when they differ in at most this many bits. */
export const NEAR_DUPLICATE_BITS = 8;

const HASH = /^[0-9a-f]{16}$/i;

function popcount32(v: number): number {
  let x = v - ((v >>> 1) & 0x55555555);
  x = (x & 0x33333333) + ((x >>> 2) & 0x33333333);
  return (((x + (x >>> 4)) & 0x0f0f0f0f) * 0x01010101) >>> 24;
}

/** Bits in which two 16-digit hex hashes differ; Infinity when either is not such a hash. */
export function hammingDistance(a: string, b: string): number {
  if (!HASH.test(a) || !HASH.test(b)) return Infinity;
  const hi = parseInt(a.slice(0, 8), 16) ^ parseInt(b.slice(0, 8), 16);
  const lo = parseInt(a.slice(8), 16) ^ parseInt(b.slice(8), 16);
  return popcount32(hi) + popcount32(lo);
}

export interface HashedClip {
  readonly id: string;
  readonly meta: { readonly perceptualHash?: string };
}

const BANDS = 9;

/** The 9 bands of a 64-bit hash, written into `out` at `at`: the first 8 bits, then eight bands of 7 bits. */
function writeBands(hi: number, lo: number, out: Int32Array, at: number): void {
  out[at] = hi >>> 24;
  // Bits 8..63 in order: 24 left in hi, then 32 in lo; read 7 at a time.
  let bit = 8;
  for (let k = 1; k < BANDS; k += 1) {
    let value = 0;
    for (let j = 0; j < 7; j += 1, bit += 1) {
      const b = bit < 32 ? (hi >>> (31 - bit)) & 1 : (lo >>> (63 - bit)) & 1;
      value = (value << 1) | b;
    }
    out[at + k] = value;
  }
}

/**
 * For each clip with a valid hash, the number of other clips within 8 bits of it (ids without any
 * are absent). Clips with the same hash are grouped first, so repeated pictures cost nothing extra.
 * Since 9 bands cover 64 bits, two hashes within 8 bits agree on at least one band: only hashes that
 * share a band bucket are compared, and a near pair counts once, in the first band the two share.
 */
export function nearDuplicateCounts(clips: Iterable<HashedClip>): Map<string, number> {
  const groupOf = new Map<string, number>();
  const members: string[][] = [];
  const seen = new Set<string>();
  for (const clip of clips) {
    const hash = clip.meta.perceptualHash;
    if (hash === undefined || !HASH.test(hash) || seen.has(clip.id)) continue;
    seen.add(clip.id);
    const key = hash.toLowerCase();
    let g = groupOf.get(key);
    if (g === undefined) {
      g = members.length;
      groupOf.set(key, g);
      members.push([]);
    }
    (members[g] as string[]).push(clip.id);
  }
  const n = members.length;
  const his = new Uint32Array(n);
  const los = new Uint32Array(n);
  const bands = new Int32Array(n * BANDS);
  let g = 0;
  for (const key of groupOf.keys()) {
    his[g] = parseInt(key.slice(0, 8), 16);
    los[g] = parseInt(key.slice(8), 16);
    writeBands(his[g] as number, los[g] as number, bands, g * BANDS);
    g += 1;
  }
  const sizes = Float64Array.from(members, (ids) => ids.length);
  // Near duplicates among other hashes, counted in clips.
  const near = new Float64Array(n);
  for (let band = 0; band < BANDS; band += 1) {
    const buckets = new Map<number, number[]>();
    for (let i = 0; i < n; i += 1) {
      const key = bands[i * BANDS + band] as number;
      const bucket = buckets.get(key);
      if (bucket) bucket.push(i);
      else buckets.set(key, [i]);
    }
    for (const bucket of buckets.values()) {
      for (let x = 0; x < bucket.length; x += 1) {
        const i = bucket[x] as number;
        const hi = his[i] as number;
        const lo = los[i] as number;
        for (let y = x + 1; y < bucket.length; y += 1) {
          const j = bucket[y] as number;
          if (
            popcount32((hi ^ (his[j] as number)) >>> 0) +
              popcount32((lo ^ (los[j] as number)) >>> 0) >
            NEAR_DUPLICATE_BITS
          ) {
            continue;
          }
          let sharedEarlier = false;
          for (let e = 0; e < band && !sharedEarlier; e += 1) {
            sharedEarlier = bands[i * BANDS + e] === bands[j * BANDS + e];
          }
          if (sharedEarlier) continue;
          near[i] = (near[i] as number) + (sizes[j] as number);
          near[j] = (near[j] as number) + (sizes[i] as number);
        }
      }
    }
  }
  const counts = new Map<string, number>();
  members.forEach((ids, k) => {
    const count = (near[k] as number) + ids.length - 1;
    if (count > 0) for (const id of ids) counts.set(id, count);
  });
  return counts;
}
