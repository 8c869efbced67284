import { describe, expect, it } from "vitest";
import { ALIAS_GROUP_COUNT, aliasesOf } from "./aliases";
import { foldForSearch, parseSearchTerms } from "./fold";
import {
  evidenceSnippet,
  explainEvidence,
  osaDistance,
  rankKeywordHits,
  type SearchDoc,
} from "./scorer";

function doc(id: string, fields: Partial<SearchDoc> = {}): SearchDoc {
  return {
    id,
    title: "",
    preview: "",
    type: "text",
    pinned: false,
    collectionIds: [],
    collectionNames: [],
    body: "",
    ocrText: "",
    topics: [],
    searchText: "",
    aiText: "",
    ...fields,
  };
}

describe("folding and terms", () => {
  it.each([
    ["Café", "cafe"],
    ["ÅNGSTRÖM", "angstrom"],
    ["ABC-def", "abc-def"],
    ["ﬁle", "ﬁle"],
  ])("folds %s to %s", (text, folded) => {
    expect(foldForSearch(text)).toBe(folded);
  });

  it("takes quoted runs as literal terms and splits the rest at non-word runs", () => {
    expect(parseSearchTerms('Deploy "Pull  Request" k8s--config ""')).toEqual([
      { text: "pull  request", literal: true },
      { text: "deploy", literal: false },
      { text: "k8s", literal: false },
      { text: "config", literal: false },
    ]);
    expect(parseSearchTerms('"   " ...')).toEqual([]);
  });

  it("knows 36 alias groups, each member pointing at the others in group order", () => {
    expect(ALIAS_GROUP_COUNT).toBe(36);
    expect(aliasesOf("pwd")).toEqual(["pw", "password"]);
    expect(aliasesOf("folder")).toEqual(["dir", "directory"]);
    expect(aliasesOf("nothing")).toEqual([]);
  });

  it.each([
    ["recieve", "receive", 1, 1],
    ["receive", "receive", 1, 0],
    ["abcd", "abdc", 1, 1],
    ["kitten", "sittin", 2, 2],
    ["kitten", "sitting", 1, 2],
    ["ab", "abcdef", 2, 3],
    ["ca", "abc", 3, 3],
  ])("distance of %s and %s within %i is %i", (a, b, budget, distance) => {
    expect(osaDistance(a, b, budget)).toBe(distance);
  });
});

describe("rankKeywordHits", () => {
  it("finds password as the abbreviation pwd in a title and explains it", () => {
    const [hit] = rankKeywordHits([doc("a", { title: "pwd reset" })], "password");
    expect(hit).toMatchObject({
      id: "a",
      score: 3,
      highlights: [{ field: "title", start: 0, end: 3 }],
    });
    expect(hit!.evidence).toEqual([{ field: "title", kind: "alias", detail: "pwd" }]);
    expect(explainEvidence(hit!.evidence)).toEqual(["Matched the abbreviation “pwd”"]);
  });

  it("corrects within the budget, never terms with digits or shorter than 4", () => {
    const docs = [doc("a", { preview: "receive the parcel" }), doc("b", { title: "cut" })];
    const [hit] = rankKeywordHits(docs, "recieve");
    expect(hit).toMatchObject({ id: "a", score: (1 + 2) * 0.3 });
    expect(hit!.evidence).toEqual([{ field: "preview", kind: "fuzzy", detail: "receive" }]);
    expect(explainEvidence(hit!.evidence)).toEqual(["Corrected to “receive”"]);
    expect(rankKeywordHits(docs, "recieve2")).toEqual([]);
    expect(rankKeywordHits(docs, "cat")).toEqual([]);
  });

  it("drops a clip when one term is missing, even when the other is corrected", () => {
    const docs = [doc("a", { preview: "receive the parcel" })];
    expect(rankKeywordHits(docs, "recieve zebra")).toEqual([]);
    expect(rankKeywordHits(docs, "recieve parcel")).toHaveLength(1);
  });

  it("needs a quoted phrase with its exact spacing and never corrects it", () => {
    const docs = [
      doc("a", { title: "pull request 42" }),
      doc("b", { title: "pull  request" }),
      doc("c", { title: "pr 42" }),
    ];
    expect(rankKeywordHits(docs, '"pull request"').map((hit) => hit.id)).toEqual(["a"]);
    expect(rankKeywordHits(docs, '"pull requst"')).toEqual([]);
  });

  it("counts every word-start occurrence: Foo foo scores 10", () => {
    const [hit] = rankKeywordHits([doc("a", { title: "Foo foo" })], "foo");
    expect(hit!.score).toBe(10);
    expect(hit!.highlights).toEqual([
      { field: "title", start: 0, end: 3 },
      { field: "title", start: 4, end: 7 },
    ]);
  });

  it("produces no alias or fuzzy evidence with keyword-only search", () => {
    const docs = [doc("a", { title: "pwd reset" }), doc("b", { preview: "receive" })];
    expect(rankKeywordHits(docs, "password", { keywordOnly: true })).toEqual([]);
    expect(rankKeywordHits(docs, "recieve", { keywordOnly: true })).toEqual([]);
    expect(rankKeywordHits(docs, "password", { fuzzy: false })).toEqual([]);
  });

  it("weighs fields, merges highlights and keeps evidence without repeats", () => {
    const docs = [
      doc("a", {
        title: "release notes",
        preview: "notes on the release; release day",
        body: "x".repeat(60) + " the release is out",
        sourceApp: "Firefox",
        collectionNames: ["Release plans"],
        topics: ["release"],
      }),
    ];
    const [hit] = rankKeywordHits(docs, "releas", { after: "2000-01-01", before: "2999-01-01" });
    expect(hit).toBeUndefined();
    const [dated] = rankKeywordHits(
      [{ ...docs[0]!, createdAt: "2025-01-01T00:00:00.000Z" }],
      "release rel",
      { after: "2025-01-01T00:00:00.000Z" },
    );
    // release: title 5, preview 3+3, body 0.6+2, topic 1.2+2, collection 0.8+2; rel: the same again.
    expect(dated!.score).toBeCloseTo(2 * (5 + 6 + 2.6 + 3.2 + 2.8), 6);
    expect(dated!.highlights).toEqual([
      { field: "title", start: 0, end: 7 },
      { field: "preview", start: 13, end: 20 },
      { field: "preview", start: 22, end: 29 },
    ]);
    const excerpt = `…${"x".repeat(25)} the release is out`;
    expect(dated!.evidence).toEqual([
      { field: "title", kind: "exact" },
      { field: "preview", kind: "exact" },
      { field: "body", kind: "exact", detail: excerpt },
      { field: "topic", kind: "exact", detail: "release" },
      { field: "collection", kind: "exact", detail: "Release plans" },
      { field: "date", kind: "exact" },
    ]);
    expect(explainEvidence(dated!.evidence)).toEqual([
      "Matched the words you typed",
      "Matched text inside the clip",
      "Matched the topic “release”",
      "Filed under Release plans",
      "Captured in the time window you asked for",
    ]);
  });

  it("applies the filters and answers every passing doc for a query without terms", () => {
    const docs = [
      doc("a", { pinned: true, type: "code", createdAt: "2025-02-01" }),
      doc("b", { collectionIds: ["c1"], sourceApp: "gedit", createdAt: "2025-03-01" }),
      doc("c", {}),
    ];
    expect(rankKeywordHits(docs, "?!").map((hit) => [hit.id, hit.score])).toEqual([
      ["a", 1],
      ["b", 0],
      ["c", 0],
    ]);
    const ids = (options: object) => rankKeywordHits(docs, "", options).map((hit) => hit.id);
    expect(ids({ types: ["code"] })).toEqual(["a"]);
    expect(ids({ pinned: true })).toEqual(["a"]);
    expect(ids({ collectionId: "c1" })).toEqual(["b"]);
    expect(ids({ sourceApp: "gedit" })).toEqual(["b"]);
    expect(ids({ after: "2025-02-01" })).toEqual(["a", "b"]);
    expect(ids({ before: "2025-03-01" })).toEqual(["a"]);
    expect(ids({ limit: 1 })).toEqual(["a"]);
    expect(rankKeywordHits(docs, "", { after: "2025-01-01" })[0]!.evidence).toEqual([
      { field: "date", kind: "exact" },
    ]);
  });

  it("lets a sensitive clip's doc match only on what it carries", () => {
    const sensitive = doc("s", { title: "Bank login", searchText: "password secret credential" });
    expect(rankKeywordHits([sensitive], "credential")).toHaveLength(1);
    expect(rankKeywordHits([sensitive], "hunter2")).toEqual([]);
  });
});

describe("evidence texts", () => {
  it("cuts a long text to a 44-character window around the match", () => {
    const text = `${"alpha ".repeat(20)}needle ${"omega ".repeat(20)}`;
    const at = text.indexOf("needle");
    const snippet = evidenceSnippet(text, at, at + 6);
    expect(snippet.startsWith("…")).toBe(true);
    expect(snippet.endsWith("…")).toBe(true);
    expect(snippet).toContain("needle");
    expect(snippet.length).toBeLessThanOrEqual(46);
    expect(evidenceSnippet("short\n\n text", 0, 5)).toBe("short text");
  });

  it("explains meaning first, then corrections, then fields, quoting long details", () => {
    const long = "word ".repeat(20);
    expect(
      explainEvidence([
        { field: "ocr", kind: "exact", detail: long },
        { field: "semantic", kind: "vector" },
        { field: "device", kind: "exact", detail: "Laptop" },
        { field: "source", kind: "exact" },
        { field: "ocr", kind: "exact" },
        { field: "topic", kind: "exact" },
        { field: "collection", kind: "exact" },
        { field: "title", kind: "fuzzy", detail: "receive" },
      ]),
    ).toEqual([
      "Similar meaning, even though none of your words appear in it",
      "Corrected to “receive”",
      `Matched text in the image: “${long.trim().slice(0, 47)}…”`,
      "Captured on Laptop",
      "Matched the source app",
      "Matched text in the image",
      "Matched an inferred topic",
      "Matched a collection",
    ]);
  });
});
