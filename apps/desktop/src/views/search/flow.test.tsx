// The search flow with search by meaning off: where each query goes, what the clip store answers,
// the query edits of the menus, paging in filtered views, and the refined plan's one query.
import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import type { ClipCard } from "@tarno/core/card";
import { deterministicSearchPlan, type SearchPlan, type SearchHit } from "@tarno/core/search";
import type { TransformClient } from "@tarno/core/llm";
import { memoryBlobStore } from "../../blobs/blobStore";
import { libraryApi, resetLibraryApiForTests } from "../../library/libraryApi";
import { clipOpener } from "../../runtime/runtimeContext";
import { recordIrrelevantMatch } from "../../search/rejectedMatches";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { applyDateItem, applyTypeItem, DATE_ITEMS, TYPE_ITEMS } from "./queryEdits";
import { fetchUntilFiltered, routeSearch, searchForView, type ViewSearchOptions } from "./route";
import { useSearchFlow, type SearchFlowInput } from "./useSearchFlow";
import { useLibrarySearch } from "./useLibrarySearch";
import { DEFAULT_SAVED_SEARCH_FILTERS } from "@tarno/core/saved";
import { testEngine } from "../../store/testing/engine";

const NOW = new Date(2026, 11, 17, 15, 0, 0, 0);
const MEANING_OFF = { aiEnrichmentEnabled: false, aiEmbeddingsEnabled: false };

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetLibraryApiForTests();
  localStorage.clear();
});

describe("routing with search by meaning off", () => {
  it.each([
    ["screenshots yesterday", {}, { kind: "repo" }],
    ["invoice", {}, { kind: "native", text: "invoice", query: {} }],
    ["invoice", { pinned: true }, { kind: "native", text: "invoice", query: { pinned: true } }],
    ["invoice", { pinned: false }, { kind: "native", text: "invoice", query: {} }],
    ["images", { types: ["link"] }, { kind: "empty" }],
    [
      "links",
      { types: ["link", "image"] },
      { kind: "native", text: "", query: { types: ["link"] } },
    ],
    [
      "report",
      { types: ["file"], limit: 181 },
      { kind: "native", text: "report", query: { types: ["file"], limit: 181 } },
    ],
  ] as const)("%s with %j", (text, options, route) => {
    expect(routeSearch(text, options as ViewSearchOptions)).toEqual(route);
  });

  it("sends a plain word to library_search, pinned clips only in the Pinned view", async () => {
    const calls: Record<string, unknown>[] = [];
    resetLibraryApiForTests(async <T,>(command: string, args: Record<string, unknown>) => {
      if (command === "library_search") calls.push(args.query as Record<string, unknown>);
      return (command === "library_search" ? { items: [], hasMore: false } : []) as T;
    });
    const storeSearch = vi.fn(async () => []);
    const deps = {
      settings: () => MEANING_OFF,
      storeSearch,
      nativeSearch: libraryApi.search,
    };
    await searchForView(deps, "invoice", { limit: 181 });
    await searchForView(deps, "invoice", { pinned: true, limit: 181 });
    expect(calls.map((q) => [q.text, q.pinned, q.limit])).toEqual([
      ["invoice", null, 181],
      ["invoice", true, 181],
    ]);
    expect(await searchForView(deps, "images", { types: ["link"] })).toEqual([]);
    expect(calls).toHaveLength(2);
    await searchForView(deps, "screenshots yesterday", {});
    expect(storeSearch).toHaveBeenCalledTimes(1);
    // With meaning on the clip store answers everything.
    await searchForView({ ...deps, settings: () => ({}) }, "invoice", {});
    expect(storeSearch).toHaveBeenCalledTimes(2);
  });
});

describe("query edits of the menus", () => {
  const plan = (query: string) => deterministicSearchPlan(query, { now: NOW });
  const yesterday = DATE_ITEMS[1]!;
  const images = TYPE_ITEMS[0]!;

  it("Date › Yesterday replaces the time phrase, and a second choice removes it", () => {
    const once = applyDateItem("notes today", plan("notes today"), yesterday);
    expect(once).toBe("notes yesterday");
    expect(applyDateItem(once, plan(once), yesterday)).toBe("notes");
    expect(applyDateItem("", plan(""), DATE_ITEMS[2]!)).toBe("last 7 days");
  });

  it("Clip type toggles its word", () => {
    expect(applyTypeItem("receipts", plan("receipts"), images)).toBe("receipts images");
    expect(applyTypeItem("Screenshots of receipts", plan("Screenshots of receipts"), images)).toBe(
      "of receipts",
    );
  });
});

describe("fetchUntilFiltered", () => {
  it("doubles the ask until enough pass, the source runs dry, or nothing new comes", async () => {
    const source = Array.from({ length: 2000 }, (_, i) => i);
    const asked: number[] = [];
    const fetch = async (limit: number) => {
      asked.push(limit);
      return source.slice(0, limit);
    };
    expect(
      await fetchUntilFiltered(
        fetch,
        (n) => n % 5 === 0,
        181,
        () => false,
      ),
    ).toHaveLength(181);
    expect(asked).toEqual([181, 362, 724, 1448]);
    asked.length = 0;
    expect(
      await fetchUntilFiltered(
        fetch,
        (n) => n < 10,
        181,
        () => false,
      ),
    ).toHaveLength(10);
    expect(asked).toEqual([181, 362]);
    let stop = false;
    const cancelled = await fetchUntilFiltered(
      async (limit) => ((stop = true), source.slice(0, limit)),
      () => true,
      5,
      () => stop,
    );
    expect(cancelled).toEqual([]);
  });
});

async function startedRepo() {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  await storage.saveSettings({ ...MEANING_OFF });
  const repo = new ClipRepo({
    engine: testEngine(storage, memoryBlobStore(), group),
    surface: "main",
    desktop: false,
    now: () => NOW,
  });
  await repo.start();
  return { repo, storage, group };
}

const hit = (id: string, fields: Partial<SearchHit> = {}): SearchHit => ({
  id,
  score: 1,
  highlights: [],
  evidence: [{ field: "title", kind: "exact" }],
  ...fields,
});

describe("the clip store's search", () => {
  it("lists a pure filter query in list order without scores", async () => {
    const { repo, storage, group } = await startedRepo();
    const yesterdayNoon = new Date(2026, 11, 16, 12, 0).getTime();
    for (let i = 0; i < 300; i += 1) {
      await storage.upsertClip(
        makeClip(group, `y${String(i).padStart(3, "0")}`, {
          createdAt: new Date(yesterdayNoon + i * 1000).toISOString(),
        }),
      );
    }
    await storage.upsertClip(
      makeClip(group, "today", { createdAt: new Date(2026, 11, 17, 9).toISOString() }),
    );
    await repo.refresh();
    const searchClips = vi.spyOn(storage, "searchClips");
    const first = await repo.search("yesterday", { limit: 181 });
    expect(first).toHaveLength(181);
    expect(first.every((card) => card.id.startsWith("y") && card.matchEvidence === undefined)).toBe(
      true,
    );
    expect(await repo.search("yesterday")).toHaveLength(120);
    expect(searchClips).not.toHaveBeenCalled();
  });

  it("hides a rejected meaning-only hit and every clip that is no longer live", async () => {
    const { repo, storage, group } = await startedRepo();
    const created = new Date(2026, 11, 17, 10).toISOString();
    await storage.upsertClip(makeClip(group, "kept", { createdAt: created }));
    await storage.upsertClip(makeClip(group, "rejected", { createdAt: created }));
    await storage.upsertClip(
      makeClip(group, "expired", { createdAt: created, expiresAt: "2026-12-01T00:00:00.000Z" }),
    );
    await storage.upsertClip(
      makeClip(group, "trashed", { createdAt: created, deletedAt: created }),
    );
    await storage.upsertClip(makeClip(group, "old", { createdAt: "2026-01-01T00:00:00.000Z" }));
    recordIrrelevantMatch("rejected");
    const hits = vi.spyOn(storage, "searchClips");
    hits.mockResolvedValue([
      hit("expired", { semantic: true, evidence: [{ field: "semantic", kind: "vector" }] }),
      hit("trashed"),
      hit("rejected", { semantic: true, evidence: [{ field: "semantic", kind: "vector" }] }),
      hit("kept", { evidence: [{ field: "ocr", kind: "exact" }] }),
    ]);
    const cards = await repo.search("invoice");
    expect(cards.map((c) => [c.id, c.matchedByOcr, c.matchedByMeaning])).toEqual([
      ["kept", true, undefined],
    ]);
    expect(cards[0]!.matchEvidence!.length).toBeGreaterThan(0);

    // Found by keyword, a rejected clip shows.
    hits.mockResolvedValue([hit("rejected"), hit("old")]);
    expect((await repo.search("invoice today")).map((c) => c.id)).toEqual(["rejected"]);
    expect(hits.mock.calls.at(-1)![1]).toMatchObject({
      semantic: false,
      keywordOnly: false,
      after: expect.any(String),
    });
  });

  it("keeps the hits' order, reads the clips not in memory at once and drops gone ones", async () => {
    const { repo, storage, group } = await startedRepo();
    const created = new Date(2026, 11, 17, 10).toISOString();
    await storage.upsertClip(makeClip(group, "loaded", { createdAt: created }));
    await repo.refresh();
    for (const id of ["a", "b", "c"]) {
      await storage.upsertClip(makeClip(group, id, { createdAt: created }));
    }
    vi.spyOn(storage, "searchClips").mockResolvedValue(
      ["c", "gone", "loaded", "a", "b"].map((id) => hit(id)),
    );
    const one = vi.spyOn(storage, "getClip");
    const many = vi.spyOn(storage, "getClips");
    expect((await repo.search("invoice")).map((c) => c.id)).toEqual(["c", "loaded", "a", "b"]);
    expect(many.mock.calls).toEqual([[["c", "gone", "a", "b"]]]);
    expect(one).not.toHaveBeenCalled();
  });

  it("answers nothing at once when the plan's types and the view's do not meet", async () => {
    const { repo, storage } = await startedRepo();
    const list = vi.spyOn(storage, "listClips");
    const hits = vi.spyOn(storage, "searchClips");
    expect(await repo.search("images", { types: ["link"] })).toEqual([]);
    expect(list).not.toHaveBeenCalled();
    expect(hits).not.toHaveBeenCalled();
  });

  it("recalls applications, devices and collections a query may name", async () => {
    const { repo, storage, group } = await startedRepo();
    await storage.upsertClip(
      makeClip(group, "a", { meta: { sourceApp: "Slack", sourceDevice: "Desk" } }),
    );
    await storage.upsertClip(makeClip(group, "b", { meta: { sourceApp: "  " } }));
    await repo.refresh();
    expect(repo.recallVocabulary()).toEqual({
      apps: ["Slack"],
      devices: ["Desk"],
      collections: [],
    });
  });
});

function card(id: string, fields: Partial<ClipCard> = {}): ClipCard {
  return { id, collectionIds: [], ...fields } as ClipCard;
}

function flowInput(overrides: Partial<SearchFlowInput>): SearchFlowInput {
  return {
    query: "",
    view: { key: "all" },
    cards: [],
    collections: [],
    search: async () => [],
    now: () => NOW,
    ...overrides,
  };
}

describe("useSearchFlow", () => {
  it("waits 80 ms, asks 181, and pages a smart view by widening 181, 362, 724", async () => {
    vi.useFakeTimers();
    const limits: number[] = [];
    const search = vi.fn(async (_text: string, options: ViewSearchOptions) => {
      limits.push(options.limit!);
      return Array.from({ length: options.limit! }, (_, i) =>
        card(`c${i}`, { pinned: i % 8 === 0 }),
      );
    });
    const { result, rerender } = renderHook((input: SearchFlowInput) => useSearchFlow(input), {
      initialProps: flowInput({ query: "n", search }),
    });
    rerender(flowInput({ query: "no", search }));
    rerender(flowInput({ query: "notes ", search }));
    expect(result.current.searching).toBe(true);
    await act(async () => void (await vi.advanceTimersByTimeAsync(79)));
    expect(search).not.toHaveBeenCalled();
    await act(async () => void (await vi.advanceTimersByTimeAsync(1)));
    expect(search.mock.calls.map((c) => c[0])).toEqual(["notes"]);
    expect(limits).toEqual([181]);
    expect(result.current.results).toHaveLength(180);
    expect(result.current.hasMore).toBe(true);
    expect(search.mock.calls[0]![1].plan).toMatchObject({ text: "notes" });

    limits.length = 0;
    const smart = { key: "smart:frequent", predicate: (c: ClipCard) => c.pinned === true };
    rerender(flowInput({ query: "notes", search, view: smart }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(limits).toEqual([181, 362, 724, 1448]);
    expect(result.current.results).toHaveLength(180);

    limits.length = 0;
    act(() => result.current.loadMore());
    await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
    expect(result.current.page).toBe(2);
    expect(limits[0]).toBe(361);
  });

  it("uses a refined plan only for the query it was made for", async () => {
    vi.useFakeTimers();
    const answers: ((text: string) => void)[] = [];
    const llm: TransformClient = {
      status: () => "ready",
      async *transform() {
        yield await new Promise<string>((done) => answers.push(done));
      },
    };
    const plans: (SearchPlan | undefined)[] = [];
    const search = async (_text: string, options: ViewSearchOptions) => {
      plans.push(options.plan);
      return [];
    };
    const { result, rerender } = renderHook((input: SearchFlowInput) => useSearchFlow(input), {
      initialProps: flowInput({ query: "invoice", search, llm }),
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(400)));
    expect(answers).toHaveLength(1);
    // The query changes before the model answers: that answer is for the old query.
    rerender(flowInput({ query: "invoice pdf", search, llm }));
    await act(async () => {
      answers[0]!('{"text":"bill","confidence":0.9}');
      await vi.advanceTimersByTimeAsync(100);
    });
    expect(result.current.plan.source).toBe("deterministic");
    expect(plans.at(-1)).toMatchObject({ text: "invoice pdf", source: "deterministic" });

    await act(async () => void (await vi.advanceTimersByTimeAsync(300)));
    expect(answers).toHaveLength(2);
    await act(async () => {
      answers[1]!('{"text":"invoice pdf document","confidence":0.9}');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.plan).toMatchObject({
      source: "local-model",
      text: "invoice pdf document",
    });
    expect(plans.at(-1)).toMatchObject({ source: "local-model" });
  });

  it("starts no new run when only the search function is new", async () => {
    vi.useFakeTimers();
    let calls = 0;
    const fresh = () => async () => {
      calls += 1;
      return [card("a")];
    };
    const { rerender } = renderHook((input: SearchFlowInput) => useSearchFlow(input), {
      initialProps: flowInput({ query: "x", search: fresh() }),
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    for (let i = 0; i < 3; i += 1) rerender(flowInput({ query: "x", search: fresh() }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(calls).toBe(1);
  });

  it("keeps an empty result and flags a failed search", async () => {
    vi.useFakeTimers();
    const search = async () => {
      throw new Error("index gone");
    };
    const { result, rerender } = renderHook((input: SearchFlowInput) => useSearchFlow(input), {
      initialProps: flowInput({ query: "x", search }),
    });
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(result.current).toMatchObject({ results: [], failed: true, loading: false });
    rerender(flowInput({ query: "", search }));
    await act(async () => void (await vi.advanceTimersByTimeAsync(100)));
    expect(result.current.results).toBeNull();
  });
});

describe("useLibrarySearch", () => {
  it("hands the plan in use to the clip store only for the current query, and keeps saved searches in the settings", async () => {
    const calls: [string, ViewSearchOptions][] = [];
    const updates: [string, unknown][] = [];
    const repo = {
      loaded: true,
      search: async (text: string, options: ViewSearchOptions) => (calls.push([text, options]), []),
      updateSetting: async (key: string, value: unknown) => void updates.push([key, value]),
      ignoreRules: () => [],
    } as unknown as ClipRepo;
    const { result } = renderHook(() =>
      useLibrarySearch({
        repo,
        query: "invoice from Slack",
        onQueryChange: () => {},
        cards: [card("a", { sourceApp: "Slack" })],
        collections: [],
        settings: {
          savedSearches: [{ id: "x", name: "Old", query: "old", filters: {}, pinned: false }],
        },
        smartView: null,
        onSmartView: () => {},
        onFiltersChange: () => {},
        toast: () => {},
        pushUndo: () => {},
      }),
    );
    await result.current.search("invoice from Slack", { limit: 181 });
    await result.current.search("invoice", { limit: 181 });
    expect(calls[0]![1].plan).toMatchObject({ sourceApp: "Slack", text: "invoice" });
    expect(calls[1]![1].plan).toBeUndefined();
    result.current.saveSearch("Slack bills", "invoice from Slack", DEFAULT_SAVED_SEARCH_FILTERS);
    expect(updates[0]![0]).toBe("savedSearches");
    expect((updates[0]![1] as { name: string }[]).map((s) => s.name)).toEqual([
      "Old",
      "Slack bills",
    ]);
  });
});
