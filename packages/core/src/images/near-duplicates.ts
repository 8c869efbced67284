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

/** The 9 bands of a 64-bit hash: the first 8 bits, then eight bands of 7 bits. */
function bandsOf(hi: number, lo: number): number[] {
  const bands = [hi >>> 24];
  // Bits 8..63 in order: 24 left in hi, then 32 in lo; read 7 at a time.
  let bit = 8;
  for (let k = 0; k < 8; k += 1) {
    let value = 0;
    for (let j = 0; j < 7; j += 1, bit += 1) {
      const b = bit < 32 ? (hi >>> (31 - bit)) & 1 : (lo >>> (63 - bit)) & 1;
      value = (value << 1) | b;
    }
    bands.push(value);
  }
  return bands;
}

/**
 * For each clip with a valid hash, the number of other clips within 8 bits of it (ids without any
 * are absent). Clips with the same hash are grouped first, so repeated pictures cost nothing extra.
 * Since 9 bands cover 64 bits, two hashes within 8 bits agree on at least one band: only hashes that
 * share a band bucket are compared, each pair once, in the first band they share.
 */
export function nearDuplicateCounts(clips: Iterable<HashedClip>): Map<string, number> {
  const groupOf = new Map<string, number>();
  const members: string[][] = [];
  const his: number[] = [];
  const los: number[] = [];
  const bands: number[][] = [];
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
      const hi = parseInt(key.slice(0, 8), 16);
      const lo = parseInt(key.slice(8), 16);
      members.push([]);
      his.push(hi);
      los.push(lo);
      bands.push(bandsOf(hi, lo));
    }
    (members[g] as string[]).push(clip.id);
  }
  // Near duplicates among other hashes, counted in clips.
  const near = new Float64Array(members.length);
  for (let band = 0; band < 9; band += 1) {
    const buckets = new Map<number, number[]>();
    for (let g = 0; g < members.length; g += 1) {
      const key = (bands[g] as number[])[band] as number;
      const bucket = buckets.get(key);
      if (bucket) bucket.push(g);
      else buckets.set(key, [g]);
    }
    for (const bucket of buckets.values()) {
      for (let x = 0; x < bucket.length; x += 1) {
        const i = bucket[x] as number;
        const bi = bands[i] as number[];
        for (let y = x + 1; y < bucket.length; y += 1) {
          const j = bucket[y] as number;
          const bj = bands[j] as number[];
          let sharedEarlier = false;
          for (let e = 0; e < band && !sharedEarlier; e += 1) sharedEarlier = bi[e] === bj[e];
          if (sharedEarlier) continue;
          const distance =
            popcount32(((his[i] as number) ^ (his[j] as number)) >>> 0) +
            popcount32(((los[i] as number) ^ (los[j] as number)) >>> 0);
          if (distance <= NEAR_DUPLICATE_BITS) {
            near[i] = (near[i] as number) + (members[j] as string[]).length;
            near[j] = (near[j] as number) + (members[i] as string[]).length;
          }
        }
      }
    }
  }
  const counts = new Map<string, number>();
  members.forEach((ids, g) => {
    const count = (near[g] as number) + ids.length - 1;
    if (count > 0) for (const id of ids) counts.set(id, count);
  });
  return counts;
}
