// Deterministic embeddings for tests: 384 numbers per text, words hashed into buckets, and
// fixed directions for texts that name a marker, so a test can ask for an exact similarity.

export const TEST_DIMENSIONS = 384;

function bucket(word: string): number {
  let hash = 2166136261;
  for (let i = 0; i < word.length; i += 1) {
    hash ^= word.charCodeAt(i);
    hash = Math.imul(hash, 16777619);
  }
  return (hash >>> 0) % TEST_DIMENSIONS;
}

/** A vector whose cosine similarity with `QUERY_DIRECTION` is `similarity`. */
export function towards(similarity: number): number[] {
  const vector = new Array<number>(TEST_DIMENSIONS).fill(0);
  vector[0] = similarity;
  vector[1] = Math.sqrt(1 - similarity * similarity);
  return vector;
}

export const QUERY_DIRECTION = towards(1);

export interface TestEmbedder {
  (text: string, kind: "passage" | "query"): Promise<number[]>;
  calls: { text: string; kind: "passage" | "query" }[];
}

/**
 * Texts containing a key of `directed` get its vector; every other text the bag of its words.
 * An empty text fails as the real model does.
 */
export function testEmbedder(directed: Record<string, number[]> = {}): TestEmbedder {
  const calls: TestEmbedder["calls"] = [];
  const embed = async (text: string, kind: "passage" | "query") => {
    calls.push({ text, kind });
    for (const [marker, vector] of Object.entries(directed)) {
      if (text.includes(marker)) return vector;
    }
    const words = text
      .toLowerCase()
      .split(/[^\p{L}\p{N}]+/u)
      .filter(Boolean);
    if (words.length === 0) throw new Error("Cannot embed empty token sequence.");
    const vector = new Array<number>(TEST_DIMENSIONS).fill(0);
    for (const word of words) vector[bucket(word)]! += 1;
    return vector;
  };
  return Object.assign(embed, { calls });
}
