import { describe, expect, it } from "vitest";
import { seededRandom } from "../testing/fakes";
import { hammingDistance, nearDuplicateCounts, type HashedClip } from "./near-duplicates";

const clip = (id: string, perceptualHash?: string): HashedClip => ({
  id,
  meta: perceptualHash === undefined ? {} : { perceptualHash },
});

describe("hammingDistance", () => {
  it.each([
    ["0000000000000000", "0000000000000000", 0],
    ["0000000000000000", "FFFFFFFFFFFFFFFF", 64],
    ["00000000000000ff", "0000000000000000", 8],
    ["8000000000000001", "0000000000000000", 2],
    ["000000000000000", "0000000000000000", Infinity],
    ["000000000000000g", "0000000000000000", Infinity],
  ])("%s vs %s: %s", (a, b, d) => {
    expect(hammingDistance(a, b)).toBe(d);
  });
});

describe("nearDuplicateCounts", () => {
  it("counts hashes 8 bits apart and not 9", () => {
    const counts = nearDuplicateCounts([
      clip("a", "0000000000000000"),
      clip("b", "00000000000000FF"),
      clip("c", "ff01000000000000"),
    ]);
    expect(counts).toEqual(
      new Map([
        ["a", 1],
        ["b", 1],
      ]),
    );
  });

  it("leaves out clips without a 16-digit hash", () => {
    const counts = nearDuplicateCounts([
      clip("a", "0000000000000000"),
      clip("b"),
      clip("c", "000000000000000"),
      clip("d", "0000000000000001"),
    ]);
    expect(counts).toEqual(
      new Map([
        ["a", 1],
        ["d", 1],
      ]),
    );
  });

  it("counts repeated pictures and a clip listed twice once", () => {
    const counts = nearDuplicateCounts([
      clip("a", "1234567890abcdef"),
      clip("b", "1234567890ABCDEF"),
      clip("c", "1234567890abcdee"),
      clip("a", "1234567890abcdef"),
    ]);
    expect(counts).toEqual(
      new Map([
        ["a", 2],
        ["b", 2],
        ["c", 2],
      ]),
    );
  });

  /** Hashes in clusters of small variations, so near pairs are common. */
  function clusteredHashes(random: () => number, count: number): HashedClip[] {
    const centres = Array.from({ length: 12 }, () =>
      [random() * 2 ** 32, random() * 2 ** 32].map((n) => n >>> 0),
    );
    return Array.from({ length: count }, (_, i) => {
      let [hi, lo] = centres[Math.floor(random() * centres.length)] as number[];
      const flips = Math.floor(random() * 12);
      for (let f = 0; f < flips; f += 1) {
        const bit = Math.floor(random() * 64);
        if (bit < 32) hi = ((hi as number) ^ (1 << bit)) >>> 0;
        else lo = ((lo as number) ^ (1 << (bit - 32))) >>> 0;
      }
      const hex =
        (hi as number).toString(16).padStart(8, "0") + (lo as number).toString(16).padStart(8, "0");
      return clip(`clip-${i}`, hex);
    });
  }

  it.each([1, 17, 2024, 777])("agrees with comparing every pair (seed %i)", (seed) => {
    const clips = clusteredHashes(seededRandom(seed), 300);
    const expected = new Map<string, number>();
    for (const a of clips) {
      for (const b of clips) {
        if (
          a !== b &&
          hammingDistance(a.meta.perceptualHash ?? "", b.meta.perceptualHash ?? "") <= 8
        ) {
          expected.set(a.id, (expected.get(a.id) ?? 0) + 1);
        }
      }
    }
    expect(nearDuplicateCounts(clips)).toEqual(expected);
  });
});
