import { describe, expect, it } from "vitest";
import type { SearchHit } from "./scorer";
import {
  blendSemanticHits,
  classifyIndexFailure,
  describeIndexFailure,
  formatBytes,
  indexMismatch,
  indexMismatchMessage,
  meaningHit,
  neighbourCount,
  normalizeVector,
  migrateRejectedIds,
  similarityFromDistance,
  validRejectedIds,
  withRejectedId,
} from "./semantic";

const keyword = (id: string, score: number): SearchHit => ({
  id,
  score,
  highlights: [{ field: "title", start: 0, end: 2 }],
  evidence: [{ field: "title", kind: "exact" }],
});

describe("blending meaning into keyword hits", () => {
  it("drops a similarity under the threshold and keeps one at it", () => {
    const hits = blendSemanticHits([], [meaningHit("a", 0.34), meaningHit("b", 0.35)]);
    expect(hits.map((hit) => hit.id)).toEqual(["b"]);
    expect(blendSemanticHits([], [meaningHit("a", 0.34)], { minSemanticScore: 0.3 })).toHaveLength(
      1,
    );
  });

  it("lifts a keyword hit without marking it, and ranks a strong meaning-only hit above", () => {
    const hits = blendSemanticHits(
      [keyword("k", 7.2), keyword("w", 5)],
      [meaningHit("k", 0.5), meaningHit("m", 0.9)],
    );
    expect(hits.map((hit) => [hit.id, hit.score])).toEqual([
      ["k", 11.2],
      ["m", 7.2],
      ["w", 5],
    ]);
    expect(hits[0]).toMatchObject({
      similarity: 0.5,
      evidence: [{ field: "title", kind: "exact" }],
    });
    expect(hits[0]!.semantic).toBeUndefined();
    expect(hits[1]).toMatchObject({
      semantic: true,
      evidence: [{ field: "semantic", kind: "vector" }],
    });
  });

  it("keeps the keyword order with keyword-only search and cuts to the limit", () => {
    const hits = blendSemanticHits([keyword("a", 1), keyword("b", 2)], [meaningHit("c", 1)], {
      keywordOnly: true,
      limit: 1,
    });
    expect(hits.map((hit) => hit.id)).toEqual(["a"]);
  });

  it("keeps map order on equal scores: keyword hits first, then meaning-only by distance", () => {
    const hits = blendSemanticHits([keyword("a", 4)], [meaningHit("b", 0.5), meaningHit("c", 0.5)]);
    expect(hits.map((hit) => hit.id)).toEqual(["a", "b", "c"]);
  });
});

describe("vectors and the index record", () => {
  it("normalises to unit length, leaves a zero vector, and turns distances into similarities", () => {
    expect(normalizeVector([3, 4])).toEqual([0.6, 0.8]);
    expect(normalizeVector([0, 0])).toEqual([0, 0]);
    expect(similarityFromDistance(0)).toBe(1);
    expect(similarityFromDistance(1)).toBe(0.5);
    expect(similarityFromDistance(2)).toBe(0);
  });

  it.each([
    [10, true, 80],
    [2, false, 20],
    [undefined, false, 150],
    [1, true, 20],
  ])("limit %s in a collection %s asks for %i neighbours", (limit, inCollection, k) => {
    expect(neighbourCount(limit, inCollection)).toBe(k);
  });

  it.each([
    ["The operation was aborted", "cancelled"],
    ["ENOSPC: no space left", "out-of-disk"],
    ["model file not found", "model-missing"],
    ["tokenizer failed", "model-incompatible"],
    ["SQLITE_BUSY: database is locked", "database"],
    ["cancelled: database busy", "cancelled"],
    ["onnx session failed", "model-incompatible"],
    ["", "unknown"],
    ["odd", "unknown"],
  ])("classifies %j as %s", (message, code) => {
    expect(classifyIndexFailure(message)).toBe(code);
  });

  it("reports a model change before an index change, nothing without a stored record", () => {
    const expected = { modelVersion: "m2", indexVersion: 3 };
    expect(indexMismatch(null, expected)).toBeNull();
    expect(indexMismatch({ modelVersion: "m1", indexVersion: 2 }, expected)).toEqual({
      kind: "model-version",
      from: "m1",
      to: "m2",
    });
    expect(indexMismatch({ indexVersion: 2 }, expected)).toMatchObject({ kind: "index-version" });
    expect(indexMismatch({ modelVersion: "m2" }, expected)).toBeNull();
  });
});

describe("the rejected meaning matches", () => {
  const ids = (n: number) => Array.from({ length: n }, (_, i) => `clip-${i}`);

  it.each([
    ["500 ids", ids(500), true],
    ["501 ids", ids(501), false],
    ["a repeated id", ["a", "a"], false],
    ["an empty id", [""], false],
    ["an id of 257 characters", ["x".repeat(257)], false],
    ["no list", { a: 1 }, false],
  ])("takes %s as %s", (_name, value, valid) => {
    expect(validRejectedIds(value)).toBe(valid);
  });

  it("migrates an older plain list and keeps the newest 500 on adding", () => {
    expect(migrateRejectedIds(["a", "b", "a", ...ids(600)])).toEqual(ids(600).slice(-500));
    expect(migrateRejectedIds([1, 2])).toBeNull();
    expect(withRejectedId(["a"], "a")).toEqual(["a"]);
    expect(withRejectedId(ids(500), "new")).toEqual([...ids(500).slice(1), "new"]);
  });
});

describe("index sizes and descriptions", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [10_240, "10 KB"],
    [1_572_864, "1.5 MB"],
    [3 * 1024 ** 3, "3.0 GB"],
  ])("formatBytes(%i) is %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it("describes a failure by its kind, anything else as unexpected", () => {
    expect(describeIndexFailure("cancelled")).toMatchObject({
      title: "Indexing was paused",
      retry: true,
    });
    expect(describeIndexFailure("model-missing").retry).toBe(false);
    expect(describeIndexFailure("whatever").title).toBe("Indexing stopped unexpectedly");
  });

  it("explains a model change in the user's words", () => {
    expect(indexMismatchMessage({ kind: "model-version", from: "a", to: "b" })).toMatch(
      /^The embedding model changed \(a → b\)\. .* keyword-only until the index is rebuilt\.$/,
    );
    expect(indexMismatchMessage({ kind: "index-version", from: 2, to: 3 })).toContain(
      "(index v2 → v3)",
    );
  });
});
