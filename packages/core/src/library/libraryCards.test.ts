// The paged list's pure rules: query keys, card projection, card identity and recency placement.
import { describe, expect, it } from "vitest";
import type { ClipCard } from "../card/card";
import {
  cardMatchesQuery,
  compareByRecency,
  insertionIndex,
  libraryQueryKey,
  projectLibraryItem,
  sameCard,
  type LibraryItem,
} from "./libraryCards";

const NOW = new Date("2026-01-01T01:00:00.000Z");

function item(extra: Partial<LibraryItem> = {}): LibraryItem {
  return {
    id: "a",
    type: "text",
    preview: "hello",
    title: "Hello",
    meta: {},
    pinned: false,
    sensitive: false,
    collectionIds: [],
    createdAt: "2026-01-01T00:00:00.000Z",
    copiedAt: "2026-01-01T00:00:00.000Z",
    ...extra,
  };
}

describe("query keys", () => {
  it.each([
    [{}, '{"types":null,"pinned":null,"collectionId":null,"includeDeleted":false}'],
    [{ limit: 5, cursor: { copiedAt: "x", id: "y" } }, libraryQueryKey({})],
    [
      { pinned: true, types: ["code"] },
      '{"types":["code"],"pinned":true,"collectionId":null,"includeDeleted":false}',
    ],
  ])("%j", (query, key) => expect(libraryQueryKey(query)).toBe(key));
});

describe("projection", () => {
  it("conceals a sensitive item whatever the settings: bullets, no body, no enrichment", () => {
    const card = projectLibraryItem(
      {
        ...item({ sensitive: true, type: "password" }),
        content: "ghp_0123456789abcdef",
        enrichment: { labels: ["token"], ocrText: "x" },
      },
      "ghp_0123456789abcdef",
      "linux",
      NOW,
    );
    expect(card).toMatchObject({ concealed: true, preview: "••••••••••••", kind: "secret" });
    expect(card.body).toBeUndefined();
    expect(card.labels).toBeUndefined();
    expect(card.ocrText).toBeUndefined();
  });

  it.each([
    ["a list item with placeholders", item({ hasPlaceholders: true }), undefined, "template"],
    ["a text given with a placeholder", item(), "Dear {{ name }}", "template"],
    ["a text without", item({ hasPlaceholders: true }), "plain words", "text"],
    ["snippet data on code", item({ type: "code", meta: { snippet: {} } }), "x = 1", "template"],
    ["a sensitive template", item({ sensitive: true, hasPlaceholders: true }), undefined, "text"],
  ])("kind of %s", (_name, given, text, kind) => {
    expect(projectLibraryItem(given, text, "linux", NOW).kind).toBe(kind);
  });

  it("takes times, meta members of the right type and the file path", () => {
    const card = projectLibraryItem(
      item({
        type: "file",
        preview: "/home/u/report.pdf\nmore",
        meta: {
          lastCopiedAt: "2026-01-01T00:30:00.000Z",
          sourceApp: "nautilus",
          bytes: "12",
          copyCount: 3,
        },
        copiedAt: "",
      }),
      null,
      "linux",
      NOW,
    );
    expect(card).toMatchObject({
      copiedAt: "2026-01-01T00:30:00.000Z",
      relativeTime: "30m",
      sourceApp: "nautilus",
      copyCount: 3,
      filePath: "/home/u/report.pdf",
      source: "linux",
    });
    expect(card.bytes).toBeUndefined();
    expect(card.body).toBeUndefined();
  });
});

describe("identity and order", () => {
  const card = (id: string, copiedAt: string) =>
    projectLibraryItem(item({ id, copiedAt, createdAt: copiedAt }), null, "linux", NOW);

  it("same card: equal lists and objects by value, any other difference not", () => {
    const a = card("a", "2026-01-01T00:00:00.000Z");
    expect(sameCard(a, { ...a, collectionIds: [] })).toBe(true);
    expect(sameCard({ ...a, link: { url: "u" } }, { ...a, link: { url: "u" } })).toBe(true);
    expect(sameCard(a, { ...a, pinned: true })).toBe(false);
    expect(sameCard(a, { ...a, cardPreview: "" })).toBe(false);
  });

  it("newer first, then the greater id", () => {
    const cards = [
      card("a", "2026-01-01T00:00:01Z"),
      card("c", "2026-01-01T00:00:02Z"),
      card("b", "2026-01-01T00:00:01Z"),
    ];
    expect([...cards].sort(compareByRecency).map((c) => c.id)).toEqual(["c", "b", "a"]);
  });

  it("insertion index: a halving search, -1 past the end while more pages exist", () => {
    const listed = ["d", "c", "b"].map((id, i) => card(id, `2026-01-01T00:00:0${5 - i}Z`));
    const records = new Map<string, ClipCard>(listed.map((c) => [c.id, c]));
    const ids = listed.map((c) => c.id);
    expect(insertionIndex(ids, records, card("z", "2026-01-01T00:00:09Z"), true)).toBe(0);
    expect(insertionIndex(ids, records, card("x", "2026-01-01T00:00:04Z"), true)).toBe(1);
    expect(insertionIndex(ids, records, card("y", "2026-01-01T00:00:01Z"), true)).toBe(-1);
    expect(insertionIndex(ids, records, card("y", "2026-01-01T00:00:01Z"), false)).toBe(3);
  });

  it("query match", () => {
    const c = { ...card("a", "2026-01-01T00:00:00Z"), collectionIds: ["k"] };
    expect(cardMatchesQuery(c, "text", {})).toBe(true);
    expect(cardMatchesQuery({ ...c, deletedAt: "x" }, "text", {})).toBe(false);
    expect(cardMatchesQuery(c, "text", { pinned: true })).toBe(false);
    expect(cardMatchesQuery(c, "text", { collectionId: "other" })).toBe(false);
    expect(cardMatchesQuery(c, "text", { types: ["code"] })).toBe(false);
    expect(cardMatchesQuery(c, "text", { types: [] })).toBe(true);
  });
});
