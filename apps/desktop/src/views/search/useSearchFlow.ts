// The library view's search while the box holds text: an 80 ms debounce, the plan (refined by
// the language model 350 ms after the query settles, used only for that query), pages of 180
// with one more asked to learn whether more exist, and runs that a newer one supersedes.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  deterministicSearchPlan,
  type SearchPlan,
  type SearchVocabulary,
  modelSearchPlan,
} from "@tarno/core/search";
import type { TransformClient } from "@tarno/core/llm";
import { fetchUntilFiltered, type ViewSearchOptions } from "./route";

export const SEARCH_DEBOUNCE_MS = 80;
export const REFINE_AFTER_MS = 350;
export const SEARCH_PAGE_SIZE = 180;

/** What the current view adds to a search. */
export interface SearchViewScope {
  /** Changes whenever the view does; the page returns to 1. */
  readonly key: string;
  readonly types?: readonly string[];
  readonly pinned?: boolean;
  readonly collectionId?: string;
  /** Smart collection, label and snippets views: hits are widened until enough pass. */
  readonly predicate?: (card: ClipCard) => boolean;
}

export interface SearchFlowInput {
  /** The search box text as typed. */
  readonly query: string;
  readonly view: SearchViewScope;
  /** The clips the view holds: their applications and devices make the vocabulary. */
  readonly cards: readonly Pick<ClipCard, "sourceApp" | "deviceName">[];
  readonly collections: readonly { readonly id: string; readonly name: string }[];
  readonly search: (text: string, options: ViewSearchOptions) => Promise<ClipCard[]>;
  readonly llm?: TransformClient | null;
  readonly now?: () => Date;
}

export interface SearchFlow {
  /** The box text trimmed. */
  readonly query: string;
  /** The query once it has been still for 80 ms. */
  readonly searchText: string;
  /** The plan in use: the refined one when made for this query, else the parser's. */
  readonly plan: SearchPlan;
  /** Null while no search runs (the view shows its normal list). */
  readonly results: readonly ClipCard[] | null;
  readonly hasMore: boolean;
  readonly loading: boolean;
  readonly loadingMore: boolean;
  readonly failed: boolean;
  /** The query is ahead of the debounce, or its first page is loading. */
  readonly searching: boolean;
  readonly page: number;
  loadMore(): void;
}

/** Sorted distinct applications and devices of the shown clips, and the collections. */
export function viewVocabulary(
  cards: SearchFlowInput["cards"],
  collections: SearchFlowInput["collections"],
): SearchVocabulary {
  const apps = new Set<string>();
  const devices = new Set<string>();
  for (const card of cards) {
    if (card.sourceApp?.trim()) apps.add(card.sourceApp);
    if (card.deviceName?.trim()) devices.add(card.deviceName);
  }
  const sorted = (set: Set<string>) => [...set].sort((a, b) => a.localeCompare(b));
  return {
    apps: sorted(apps),
    devices: sorted(devices),
    collections: collections.map(({ id, name }) => ({ id, name })),
  };
}

interface RunState {
  results: readonly ClipCard[] | null;
  hasMore: boolean;
  loading: boolean;
  loadingMore: boolean;
  failed: boolean;
}

const IDLE: RunState = {
  results: null,
  hasMore: false,
  loading: false,
  loadingMore: false,
  failed: false,
};

/**
 * The plan in use for the box's query: the parser's, remade when the query or the vocabulary
 * changes, or the language model's refinement when it was made for this very query.
 */
export function useSearchPlan(input: {
  query: string;
  cards: SearchFlowInput["cards"];
  collections: SearchFlowInput["collections"];
  llm?: TransformClient | null;
  now?: () => Date;
}): { plan: SearchPlan; vocabulary: SearchVocabulary } {
  const { llm } = input;
  const query = input.query.trim();
  const nowRef = useRef(input.now ?? (() => new Date()));
  nowRef.current = input.now ?? (() => new Date());

  // The vocabulary keeps its identity while its contents stay the same, so a list refresh does
  // not remake the plan or abort a refinement.
  const computed = useMemo(
    () => viewVocabulary(input.cards, input.collections),
    [input.cards, input.collections],
  );
  const computedKey = JSON.stringify(computed);
  const vocabularyRef = useRef({ key: computedKey, value: computed });
  if (vocabularyRef.current.key !== computedKey) {
    vocabularyRef.current = { key: computedKey, value: computed };
  }
  const vocabulary = vocabularyRef.current.value;

  const deterministic = useMemo(
    () => deterministicSearchPlan(query, { now: nowRef.current(), vocabulary }),
    [query, vocabulary],
  );

  const [refined, setRefined] = useState<{ query: string; plan: SearchPlan } | null>(null);
  useEffect(() => {
    if (query === "" || !llm) return;
    const abort = new AbortController();
    const timer = setTimeout(() => {
      modelSearchPlan(query, { now: nowRef.current(), vocabulary }, llm, abort.signal)
        .then((plan) => {
          if (!abort.signal.aborted && plan.source === "local-model") setRefined({ query, plan });
        })
        .catch(() => undefined);
    }, REFINE_AFTER_MS);
    return () => {
      clearTimeout(timer);
      abort.abort();
    };
  }, [query, vocabulary, llm]);
  const plan = refined !== null && refined.query === query ? refined.plan : deterministic;
  return { plan, vocabulary };
}

export function useSearchFlow(input: SearchFlowInput): SearchFlow {
  const { view, search } = input;
  const query = input.query.trim();
  const { plan } = useSearchPlan(input);

  const [searchText, setSearchText] = useState("");
  useEffect(() => {
    if (query === searchText) return;
    const timer = setTimeout(() => setSearchText(query), SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, searchText]);

  const pagingKey = `${view.key}\u0000${searchText}`;
  const [paging, setPaging] = useState({ key: pagingKey, page: 1 });
  const page = paging.key === pagingKey ? paging.page : 1;

  // The plan goes with a run only while the run's text is the current query; while the query is
  // ahead of the debounce the last plan stays, so typing alone starts no run.
  const runPlanRef = useRef<SearchPlan | undefined>(undefined);
  if (searchText === query) runPlanRef.current = plan;
  const runPlan = searchText === query ? plan : runPlanRef.current;

  const [state, setState] = useState<RunState>(IDLE);
  const runRef = useRef(0);
  const viewRef = useRef(view);
  viewRef.current = view;
  const queryRef = useRef(query);
  queryRef.current = query;
  // Callers may pass a new search function on every render; only a new run's inputs start one.
  const searchRef = useRef(search);
  searchRef.current = search;

  useEffect(() => {
    runRef.current += 1;
    const run = runRef.current;
    if (searchText === "") {
      setState(IDLE);
      return;
    }
    const scope = viewRef.current;
    const wanted = SEARCH_PAGE_SIZE * page;
    setState((prior) => ({
      ...prior,
      loading: page === 1,
      loadingMore: page > 1,
      failed: false,
    }));
    const options: ViewSearchOptions = {
      ...(scope.types && scope.types.length > 0 ? { types: scope.types } : {}),
      ...(scope.pinned ? { pinned: true } : {}),
      ...(scope.collectionId !== undefined ? { collectionId: scope.collectionId } : {}),
      ...(runPlan !== undefined && searchText === queryRef.current ? { plan: runPlan } : {}),
    };
    const withPlan = (limit: number): ViewSearchOptions => ({ ...options, limit });
    const cancelled = () => runRef.current !== run;
    const answer = scope.predicate
      ? fetchUntilFiltered(
          (limit) => searchRef.current(searchText, withPlan(limit)),
          scope.predicate,
          wanted + 1,
          cancelled,
        )
      : searchRef.current(searchText, withPlan(wanted + 1));
    answer.then(
      (cards) => {
        if (cancelled()) return;
        setState({
          results: cards.slice(0, wanted),
          hasMore: cards.length > wanted,
          loading: false,
          loadingMore: false,
          failed: false,
        });
      },
      () => {
        if (cancelled()) return;
        setState({ results: [], hasMore: false, loading: false, loadingMore: false, failed: true });
      },
    );
  }, [searchText, view.key, page, runPlan]);

  const loadMore = useCallback(() => {
    if (!state.hasMore || state.loading || state.loadingMore) return;
    setPaging({ key: pagingKey, page: page + 1 });
  }, [state.hasMore, state.loading, state.loadingMore, pagingKey, page]);

  return {
    query,
    searchText,
    plan,
    results: searchText === "" ? null : state.results,
    hasMore: state.hasMore,
    loading: state.loading,
    loadingMore: state.loadingMore,
    failed: state.failed,
    searching: query !== "" && (searchText !== query || state.loading),
    page,
    loadMore,
  };
}
