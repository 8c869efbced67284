// Search by meaning, the parts that need no database: vectors, similarities, blending meaning
// hits into keyword hits, the vector index's versions and failures, the rejected-match list.
import type { SearchHit } from "./scorer";

export const DEFAULT_SEMANTIC_MIN_SCORE = 0.35;
export const SEMANTIC_SCORE_SCALE = 8;
export const VECTOR_INDEX_VERSION = 3;
/** Bytes one stored vector is estimated to take: 384 floats and the row's own overhead. */
export const BYTES_PER_VECTOR = 384 * 4 + 48;

/** The vector divided by its Euclidean norm; a zero vector stays as it is. */
export function normalizeVector(vector: readonly number[]): number[] {
  let sum = 0;
  for (const value of vector) sum += value * value;
  const norm = Math.sqrt(sum);
  return norm === 0 ? [...vector] : vector.map((value) => value / norm);
}

/** For unit vectors at Euclidean distance d: the cosine similarity, cut to 0..1. */
export function similarityFromDistance(distance: number): number {
  return Math.min(1, Math.max(0, 1 - (distance * distance) / 2));
}

export function meaningHit(id: string, similarity: number): SearchHit {
  return {
    id,
    score: similarity * SEMANTIC_SCORE_SCALE,
    highlights: [],
    evidence: [{ field: "semantic", kind: "vector" }],
    semantic: true,
    similarity,
  };
}

/** How many neighbours to ask for so that filtering afterwards still leaves enough. */
export function neighbourCount(limit: number | undefined, inCollection: boolean): number {
  const wanted = limit ?? 50;
  return Math.max(wanted * (inCollection ? 8 : 3), 20);
}

export interface BlendOptions {
  keywordOnly?: boolean;
  minSemanticScore?: number;
  limit?: number;
}

/** Meaning matches lift the keyword hits they share a clip with and join the list otherwise. */
export function blendSemanticHits(
  keywordHits: readonly SearchHit[],
  meaningHits: readonly SearchHit[],
  options: BlendOptions = {},
): SearchHit[] {
  const cut = (hits: SearchHit[]) =>
    options.limit === undefined ? hits : hits.slice(0, Math.max(0, options.limit));
  if (options.keywordOnly) return cut([...keywordHits]);
  const threshold = options.minSemanticScore ?? DEFAULT_SEMANTIC_MIN_SCORE;
  const byId = new Map<string, SearchHit>();
  for (const hit of keywordHits) byId.set(hit.id, { ...hit });
  for (const hit of meaningHits) {
    const similarity = hit.similarity ?? hit.score;
    if (similarity < threshold) continue;
    const known = byId.get(hit.id);
    if (known) {
      known.score += hit.score;
      known.similarity = similarity;
    } else if (!byId.has(hit.id)) {
      byId.set(hit.id, {
        ...hit,
        semantic: true,
        similarity,
        evidence: hit.evidence.length > 0 ? hit.evidence : [{ field: "semantic", kind: "vector" }],
      });
    }
  }
  const ranked = [...byId.values()]
    .map((hit, order) => ({ hit, order }))
    .sort((a, b) => b.hit.score - a.hit.score || a.order - b.order)
    .map(({ hit }) => hit);
  return cut(ranked);
}

export type IndexFailure =
  "cancelled" | "out-of-disk" | "model-missing" | "model-incompatible" | "database" | "unknown";

/** The failure code of a backfill's error message. */
export function classifyIndexFailure(message: string | undefined): IndexFailure {
  const text = (message ?? "").toLowerCase();
  const has = (...words: string[]) => words.some((word) => text.includes(word));
  if (has("abort", "cancel")) return "cancelled";
  if (has("no space", "disk full", "enospc")) return "out-of-disk";
  if (has("not found", "enoent", "missing model")) return "model-missing";
  if (has("onnx", "dimension", "shape", "tokenizer")) return "model-incompatible";
  if (has("sqlite", "database", "locked", "readonly")) return "database";
  return "unknown";
}

/** The stored record of the vector table (kv key "searchVectorIndex"). */
export interface VectorIndexRecord {
  provider: "sqlite-vec";
  dimensions?: number;
  modelVersion?: string;
  indexVersion?: number;
  failure?: IndexFailure;
}

export interface IndexMismatch {
  kind: "model-version" | "index-version";
  from: string | number;
  to: string | number;
}

/** What differs between the stored index and the one the current model expects. */
export function indexMismatch(
  stored: Pick<VectorIndexRecord, "modelVersion" | "indexVersion"> | null,
  expected: { modelVersion?: string; indexVersion: number },
): IndexMismatch | null {
  if (!stored) return null;
  if (
    stored.modelVersion !== undefined &&
    expected.modelVersion !== undefined &&
    stored.modelVersion !== expected.modelVersion
  ) {
    return { kind: "model-version", from: stored.modelVersion, to: expected.modelVersion };
  }
  if (stored.indexVersion !== undefined && stored.indexVersion !== expected.indexVersion) {
    return { kind: "index-version", from: stored.indexVersion, to: expected.indexVersion };
  }
  return null;
}

export const REJECTED_MATCHES_LIMIT = 500;

function validId(id: unknown): id is string {
  return typeof id === "string" && id.length >= 1 && id.length <= 256;
}

export function validRejectedIds(ids: unknown): ids is string[] {
  return (
    Array.isArray(ids) &&
    ids.length <= REJECTED_MATCHES_LIMIT &&
    ids.every(validId) &&
    new Set(ids).size === ids.length
  );
}

/** An older stored list of valid ids, repeats removed and the newest 500 kept; else null. */
export function migrateRejectedIds(stored: unknown): string[] | null {
  if (!Array.isArray(stored) || !stored.every(validId)) return null;
  return [...new Set(stored)].slice(-REJECTED_MATCHES_LIMIT);
}

/** The list with `id` appended unless present, the newest 500 kept. */
export function withRejectedId(ids: readonly string[], id: string): string[] {
  const next = ids.includes(id) ? [...ids] : [...ids, id];
  return next.slice(-REJECTED_MATCHES_LIMIT);
}

/** Search by meaning runs only while both AI enrichment and embeddings are on. */
export function semanticSearchEnabled(settings: {
  aiEnrichmentEnabled?: boolean;
  aiEmbeddingsEnabled?: boolean;
}): boolean {
  return settings.aiEnrichmentEnabled !== false && settings.aiEmbeddingsEnabled !== false;
}

export function indexMismatchMessage(mismatch: IndexMismatch): string {
  if (mismatch.kind === "model-version") {
    return (
      `The embedding model changed (${mismatch.from} → ${mismatch.to}). Existing vectors were ` +
      "produced by the old model and can't be compared to new ones, so semantic search stays " +
      "keyword-only until the index is rebuilt."
    );
  }
  return (
    `Tarno changed what it indexes (index v${mismatch.from} → v${mismatch.to}). Existing ` +
    "vectors are stale, so semantic search stays keyword-only until the index is rebuilt."
  );
}

export interface IndexFailureDescription {
  title: string;
  remedy: string;
  retry: boolean;
}

const INDEX_FAILURES: Record<IndexFailure, IndexFailureDescription> = {
  "model-missing": {
    title: "The embedding model isn't installed",
    remedy: "Install it from Settings › On-device AI. Search stays keyword-only until then.",
    retry: false,
  },
  "model-incompatible": {
    title: "The embedding model can't run on this device",
    remedy:
      "Re-download the model. If it fails again, this build may not support your " +
      "architecture. Keyword search is unaffected.",
    retry: true,
  },
  "out-of-disk": {
    title: "Not enough disk space to build the index",
    remedy: "Free some space, then retry. Try Settings › Storage to see what's using it.",
    retry: true,
  },
  database: {
    title: "The local database couldn't be written",
    remedy: "Close any other copy of Tarno and retry. Your clips are unaffected.",
    retry: true,
  },
  cancelled: {
    title: "Indexing was paused",
    remedy: "Resume it whenever you like. It picks up where it stopped.",
    retry: true,
  },
  unknown: {
    title: "Indexing stopped unexpectedly",
    remedy: "Retry. If it keeps failing, keyword search still covers your whole library.",
    retry: true,
  },
};

export function describeIndexFailure(kind: string): IndexFailureDescription {
  return INDEX_FAILURES[kind as IndexFailure] ?? INDEX_FAILURES.unknown;
}

export function estimateIndexBytes(count: number): number {
  return Math.max(0, count) * BYTES_PER_VECTOR;
}

/** "1023 B", "1.0 KB", "10 KB", "1.5 MB": one decimal below ten. */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  const units = ["KB", "MB", "GB"];
  let value = bytes;
  let unit = -1;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}
