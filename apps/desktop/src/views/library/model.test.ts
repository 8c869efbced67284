// The library view's rules: geometry, the row window, narrowing, search pages, query phrases,
// empty states, the AI panel's source budget and the texts built from counts.
import { describe, expect, it } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import { defaultExpiryRules } from "./expiry";
import { packSourceClips, packingWarning } from "./localAi";
import { hasPhrase, jsonSnippetFiles, savedSearchName, togglePhrase } from "./LibraryView";
import {
  DEFAULT_FILTERS,
  OVERSCAN_ROWS,
  ROW_HEIGHT,
  emptyState,
  exportFileName,
  gridColumns,
  movePinned,
  narrowCards,
  rowWindow,
  searchLimit,
  searchUntil,
  snippetImportMessage,
  viewTitle,
  visibleReport,
  webAddressOf,
  type LibraryViewKind,
} from "./model";

function card(id: string, patch: Partial<ClipCard> = {}): ClipCard {
  return {
    id,
    kind: "text",
    source: "linux",
    title: `Clip ${id}`,
    preview: `text of ${id}`,
    createdAt: "2026-12-17T02:00:00.000Z",
    copiedAt: "2026-12-17T02:00:00.000Z",
    relativeTime: "now",
    pinned: false,
    favorite: false,
    meta: "",
    charCount: 10,
    concealed: false,
    ephemeral: false,
    collectionIds: [],
    ...patch,
  };
}

describe("grid geometry", () => {
  it.each([
    [874, 4],
    [873, 3],
    [208, 1],
    [0, 1],
    [-50, 1],
    [430, 2],
  ])("%i px holds %i columns", (width, columns) => {
    expect(gridColumns(width)).toBe(columns);
  });

  it("draws the visible rows and 6 on each side, clamped to the list", () => {
    // 5,000 cards in 4 columns: 1,250 rows.
    const atTop = rowWindow(5_000, 4, 0, 600);
    expect(atTop).toEqual({ first: 0, last: 3 + OVERSCAN_ROWS, rows: 1_250 });
    const middle = rowWindow(5_000, 4, 100 * ROW_HEIGHT, 600);
    expect(middle.first).toBe(100 - OVERSCAN_ROWS);
    expect(middle.last).toBe(103 + OVERSCAN_ROWS);
    const end = rowWindow(5_000, 4, 1_249 * ROW_HEIGHT, 600);
    expect(end.last).toBe(1_249);
    expect(rowWindow(0, 4, 0, 600)).toEqual({ first: 0, last: -1, rows: 0 });
  });

  it("reports one row above the first visible and the visible rows plus two", () => {
    const cards = Array.from({ length: 100 }, (_, i) => card(String(i)));
    // Scrolled to row 3 of 2 columns, 2 rows fit: rows 2..5.
    const ids = visibleReport(cards, 2, 3 * ROW_HEIGHT, 2 * ROW_HEIGHT);
    expect(ids).toEqual(["4", "5", "6", "7", "8", "9", "10", "11"]);
    expect(visibleReport(cards, 2, 0, ROW_HEIGHT)).toEqual(["0", "1", "2", "3", "4", "5"]);
  });
});

describe("narrowing", () => {
  const now = new Date("2026-12-17T12:00:00.000Z");
  const base = { filters: DEFAULT_FILTERS, results: null, pinnedOrder: [], now };

  it("keeps the cards of each view", () => {
    const items = [
      card("a", { kind: "link", pinned: true }),
      card("b", { kind: "template", collectionIds: ["c1"] }),
      card("c", { kind: "text", labels: ["Travel"] }),
      card("d", { kind: "secret", concealed: true }),
    ];
    const cases: [LibraryViewKind, string[]][] = [
      [{ kind: "all" }, ["a", "b", "c", "d"]],
      [{ kind: "pinned" }, ["a"]],
      [{ kind: "snippets" }, ["b"]],
      [{ kind: "type", type: "text" }, ["b", "c"]],
      [{ kind: "type", type: "secret" }, ["d"]],
      [{ kind: "collection", id: "c1" }, ["b"]],
      [{ kind: "label", label: "Travel" }, ["c"]],
    ];
    for (const [view, ids] of cases) {
      expect(narrowCards({ ...base, view, items }).map((c) => c.id)).toEqual(ids);
    }
  });

  it("filters by app ignoring case and spaces, sensitivity, expiry and unsynced", () => {
    const items = [
      card("a", { sourceApp: " Gedit " }),
      card("b", { sourceApp: "firefox", concealed: true, expiresAt: "2027-01-01T00:00:00Z" }),
      card("c", { unsynced: true }),
    ];
    const run = (patch: Partial<typeof DEFAULT_FILTERS>) =>
      narrowCards({
        ...base,
        view: { kind: "all" },
        items,
        filters: { ...DEFAULT_FILTERS, ...patch },
      }).map((c) => c.id);
    expect(run({ app: "gedit" })).toEqual(["a"]);
    expect(run({ sensitive: "yes" })).toEqual(["b"]);
    expect(run({ sensitive: "no" })).toEqual(["a", "c"]);
    expect(run({ expiring: true })).toEqual(["b"]);
    expect(run({ unsynced: true })).toEqual(["c"]);
  });

  it("a date phrase in the query overrides the date filter", () => {
    const items = [card("old", { createdAt: "2026-01-01T00:00:00Z" }), card("new")];
    const filters = { ...DEFAULT_FILTERS, date: "week" as const };
    const view = { kind: "all" } as const;
    expect(narrowCards({ ...base, view, items, filters }).map((c) => c.id)).toEqual(["new"]);
    expect(
      narrowCards({ ...base, view, items, filters, queryHasDate: true }).map((c) => c.id),
    ).toEqual(["old", "new"]);
  });

  it("orders the Pinned view by pinnedOrder with unlisted clips last", () => {
    const items = ["a", "b", "c", "d"].map((id) => card(id, { pinned: true }));
    const shown = narrowCards({
      ...base,
      view: { kind: "pinned" },
      items,
      pinnedOrder: ["c", "a"],
    });
    expect(shown.map((c) => c.id)).toEqual(["c", "a", "b", "d"]);
    expect(movePinned(shown, "c", -1)).toBeNull();
    expect(movePinned(shown, "d", 1)).toBeNull();
    expect(movePinned(shown, "a", -1)).toEqual(["a", "c", "b", "d"]);
  });

  it("keeps search results that fit a label view, and all results elsewhere", () => {
    const results = [card("x", { labels: ["Travel"] }), card("y")];
    const label = narrowCards({
      ...base,
      view: { kind: "label", label: "Travel" },
      items: [],
      results,
    });
    expect(label.map((c) => c.id)).toEqual(["x"]);
    const typed = narrowCards({
      ...base,
      view: { kind: "type", type: "code" },
      items: [],
      results,
    });
    expect(typed.map((c) => c.id)).toEqual(["x", "y"]);
  });
});

describe("search pages", () => {
  it("page n asks for 180 × n + 1", () => {
    expect([1, 2, 3].map(searchLimit)).toEqual([181, 361, 541]);
  });

  it("doubles the limit until enough results pass the view's test or the source runs dry", async () => {
    const source = Array.from({ length: 50 }, (_, i) =>
      card(String(i), i % 5 === 0 ? { labels: ["L"] } : {}),
    );
    const limits: number[] = [];
    const fetch = async (limit: number) => {
      limits.push(limit);
      return source.slice(0, limit);
    };
    const found = await searchUntil(fetch, 4, (c) => c.labels?.includes("L") ?? false);
    expect(found).toHaveLength(4);
    expect(limits).toEqual([4, 8, 16]);
    limits.length = 0;
    const dry = await searchUntil(fetch, 20, (c) => c.labels?.includes("L") ?? false);
    expect(dry).toHaveLength(10);
    expect(limits).toEqual([20, 40, 80]);
  });
});

describe("query phrases of the view options", () => {
  it.each([
    ["", "today", "today"],
    ["notes", "today", "notes today"],
    ["notes today", "today", "notes"],
    ["Today notes", "today", "notes"],
    ["notes last 7 days", "last 7 days", "notes"],
    ["todays notes", "today", "todays notes today"],
  ])("%j with %j becomes %j", (query, phrase, expected) => {
    expect(togglePhrase(query, phrase)).toBe(expected);
  });

  it("choosing Today twice leaves the query as it was", () => {
    const query = "meeting notes";
    expect(togglePhrase(togglePhrase(query, "today"), "today")).toBe(query);
    expect(hasPhrase("notes TODAY", "today")).toBe(true);
  });
});

describe("empty states", () => {
  const input = {
    title: "All clips",
    query: "",
    filtersActive: false,
    libraryEmpty: false,
    capturePaused: false,
  };

  it("offers Search all clips only for a query outside all clips or with filters", () => {
    const plain = emptyState({ ...input, view: { kind: "all" }, query: "zebra" });
    expect(plain).toMatchObject({ kind: "no-results", title: "No matches for “zebra”" });
    expect(plain.actionLabel).toBeUndefined();
    const inCollection = emptyState({
      ...input,
      view: { kind: "collection", id: "c" },
      title: "Work",
      query: "zebra",
    });
    expect(inCollection).toMatchObject({
      kind: "no-results-in-view",
      title: "No matches for “zebra” in “Work”",
      actionLabel: "Search all clips",
    });
    const filtered = emptyState({
      ...input,
      view: { kind: "all" },
      query: "zebra",
      filtersActive: true,
    });
    expect(filtered.title).toBe("No matches for “zebra” in these filters");
  });

  it.each([
    [{ kind: "pinned" }, "Pinned", "empty-pinned", "No pinned clips"],
    [{ kind: "snippets" }, "Snippets", "empty-snippets", "No snippets yet"],
    [{ kind: "collection", id: "c" }, "Work", "empty-collection", "Nothing in “Work” yet"],
    [
      { kind: "label", label: "Travel" },
      "Travel",
      "empty-label",
      "Nothing is labelled “Travel” any more",
    ],
    [{ kind: "type", type: "phone" }, "Phone numbers", "empty-type", "No phone numbers yet"],
    [{ kind: "smart", id: "s" }, "Recent", "empty-smart", "Nothing in “Recent” right now"],
    [{ kind: "all" }, "All clips", "empty-library", "Nothing copied yet"],
  ] as const)("%j reads %s", (view, title, kind, heading) => {
    expect(emptyState({ ...input, view, title })).toMatchObject({ kind, title: heading });
  });

  it("the empty library's pill follows capture", () => {
    expect(emptyState({ ...input, view: { kind: "all" }, capturePaused: true }).pill).toBe(
      "Capture is paused. Resume it to save clips",
    );
  });
});

describe("local AI source", () => {
  const long = (id: string) => card(id, { title: id, preview: "x".repeat(3_000) });

  it("with 3 clips of 3,000 characters includes only the first and counts the rest", () => {
    const source = packSourceClips([long("a"), long("b"), long("c")]);
    expect(source.included).toEqual(["a"]);
    expect(source.dropped).toBe(2);
    expect(source.truncated).toBe(0);
    expect(source.text.startsWith("[SOURCE a]\nTitle: a\nxxx")).toBe(true);
    expect(packingWarning(source)).toBe(
      "2 clips didn't fit and were left out. Results cover only the clips listed above.",
    );
  });

  it("tries later, shorter clips after one that does not fit", () => {
    const block = (id: string, size: number) => {
      const head = `[SOURCE ${id}]\nTitle: ${id}\n`.length;
      return card(id, { title: id, body: "z".repeat(size - head) });
    };
    const source = packSourceClips([block("a", 3_000), block("b", 3_000), block("c", 1_000)]);
    expect(source).toMatchObject({ included: ["a", "c"], dropped: 1, truncated: 0 });
    expect(source.text).toHaveLength(3_000 + 2 + 1_000);
  });

  it("cuts only the body of a first clip that cannot fit, and drops the rest", () => {
    const source = packSourceClips([card("a", { preview: "y".repeat(9_000) }), card("b")]);
    expect(source.text).toHaveLength(5_500);
    expect(source.text.startsWith("[SOURCE a]\nTitle: ")).toBe(true);
    expect(source).toMatchObject({ included: ["a"], dropped: 1, truncated: 1 });
    expect(packingWarning(source)).toBe(
      "1 clip didn't fit and was left out. 1 clip was too long and got cut short. Results cover only the clips listed above.",
    );
    expect(packingWarning(packSourceClips([card("a")]))).toBeNull();
    // A header that leaves no room for any of the body is not a source.
    const noRoom = packSourceClips([card("x".repeat(40), { preview: "body" })], 30);
    expect(noRoom).toMatchObject({ included: [], dropped: 1, text: "" });
  });
});

describe("texts", () => {
  it("names a saved search after the query, else its filters", () => {
    expect(savedSearchName("  invoices  ", DEFAULT_FILTERS)).toBe("invoices");
    expect(
      savedSearchName("", { ...DEFAULT_FILTERS, date: "week", app: "gedit", device: "Laptop" }),
    ).toBe("Last 7 days · gedit · Laptop");
    expect(savedSearchName(" ", DEFAULT_FILTERS)).toBe("Saved search");
  });

  it("names exported files after the view", () => {
    const at = new Date(2026, 11, 7, 10, 0, 0);
    expect(exportFileName("All clips", at)).toBe("tarno-all-clips-2026-12-07.txt");
    expect(exportFileName("Work / Q4 (draft)", at)).toBe("tarno-work-q4-draft--2026-12-07.txt");
    expect(viewTitle({ kind: "collection", id: "x" })).toBe("Collection");
    expect(viewTitle({ kind: "type", type: "nope" })).toBe("Clips");
  });

  it("sums up a snippet import with the first three problems", () => {
    expect(snippetImportMessage(1, [])).toBe("Imported 1 snippet.");
    const problems = [1, 2, 3, 4].map((index) => ({
      index,
      title: index === 2 ? "Sig" : undefined,
      reason: "it has no text",
    }));
    expect(snippetImportMessage(3, problems)).toBe(
      "Imported 3 snippets. 4 needed attention: #1: it has no text; #2 (Sig): it has no text; #3: it has no text",
    );
  });

  it("reads a snippets file and refuses one that is no list", () => {
    const parsed = jsonSnippetFiles.parse(
      JSON.stringify([{ title: "Hi", content: "Hello {{name}}" }, { title: "Empty" }]),
    );
    expect(parsed.entries).toHaveLength(1);
    expect(parsed.problems).toEqual([{ index: 2, title: "Empty", reason: "it has no text" }]);
    expect(() => jsonSnippetFiles.parse('{"x":1}')).toThrow("That file couldn't be imported.");
    expect(() => jsonSnippetFiles.parse("not json")).toThrow();
  });

  it("finds a web address in a card's first word", () => {
    expect(webAddressOf(card("a", { preview: "example.com/path and more" }))).toBe(
      "https://example.com/path",
    );
    expect(webAddressOf(card("b", { preview: "javascript:alert(1)" }))).toBeNull();
    expect(webAddressOf(card("c", { preview: "hello world" }))).toBeNull();
    expect(webAddressOf(card("d", { preview: "https://x.org", concealed: true }))).toBeNull();
  });
});

describe("bulk expiry rules", () => {
  const now = new Date("2026-12-17T12:00:00.000Z");

  it("lists that two other devices remove the clip when they next sync", () => {
    const at = defaultExpiryRules.atFor(defaultExpiryRules.choices[1]!, now);
    expect(at).toBe("2026-12-17T13:00:00.000Z");
    const effects = defaultExpiryRules.effects(at, 2);
    expect(effects[2]).toBe(
      "Your 2 other devices remove it when they next sync. That happens when they are next online, not necessarily at the moment above.",
    );
    expect(effects).toHaveLength(5);
    expect(defaultExpiryRules.effects(null, 2)).toEqual([]);
  });

  it.each([
    ["", "That isn't a date Tarno can read."],
    ["soon", "That isn't a date Tarno can read."],
    ["2026-12-16T11:00", "That time has already passed. Delete the clip instead."],
    ["2040-01-01T00:00", "Expiry can be at most 5 years away."],
  ])("refuses %j", (value, error) => {
    expect(defaultExpiryRules.validateCustom(value, now)).toEqual({ error });
  });
});
