// What search adds to the library view, in one hook the library slot calls: the routed search
// function with the plan in use, the plan's chips, the smart collections and the saved searches
// with their settings, and the Save search action.
import { useCallback, useMemo, useRef, type ReactNode } from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  addSavedSearch,
  savedSearchesFromSettings,
  type SavedSearch,
  type SavedSearchFilters,
  inSmartCollection,
  listSmartCollections,
  smartCollectionActions,
  smartCollectionClips,
  type SmartDoc,
} from "@tarno/core/saved";
import type { SearchPlan } from "@tarno/core/search";
import type { TransformClient } from "@tarno/core/llm";
import { libraryApi, nativeLibraryActive } from "../../library/libraryApi";
import { platform } from "../../platform/adapter";
import type { ClipRepo } from "../../store/clipRepo";
import type { UndoableResult } from "../../store/mutations";
import { searchForView, type ViewSearchOptions } from "./route";
import { searchToSave, SavedSearchChips } from "./SavedSearches";
import { PlanChips } from "./SearchBox";
import { runSmartCollectionAction, SmartCollectionChips } from "./SmartCollections";
import { useSearchPlan } from "./useSearchFlow";

export interface LibrarySearchInput {
  repo: ClipRepo | null | undefined;
  query: string;
  onQueryChange(query: string): void;
  /** Every card the view holds: its vocabulary and the smart collections' members. */
  cards: readonly ClipCard[];
  collections: readonly { readonly id: string; readonly name: string }[];
  settings: Readonly<Record<string, unknown>>;
  /** The smart collection on view, if any. */
  smartView: string | null;
  /** Opens a smart collection as the view; null returns to All. */
  onSmartView(id: string | null): void;
  onFiltersChange(filters: SavedSearchFilters & { collection: string }): void;
  toast(text: string, options?: { timeoutMs?: number }): void;
  pushUndo(result: UndoableResult): void;
  llm?: TransformClient | null;
}

export interface LibrarySearch {
  plan: SearchPlan;
  search(text: string, options: ViewSearchOptions): Promise<ClipCard[]>;
  saveSearch(name: string, query: string, filters: SavedSearchFilters): void;
  queryChips: ReactNode;
  smartChips: ReactNode;
  savedSearchChips: ReactNode;
  /** The smart collection on view: membership and order, for the view's own list. */
  smart?: { test(card: ClipCard): boolean; rank(cards: ClipCard[]): ClipCard[] };
  /** The plan in use has a time window: the view's date filter counts as "any". */
  planHasTime: boolean;
}

export function smartDocOf(card: ClipCard): SmartDoc {
  return {
    id: card.id,
    createdAt: card.createdAt,
    pinned: card.pinned,
    sensitive: card.concealed,
    localOnly: card.localOnly,
    unsynced: card.unsynced,
    expiresAt: card.expiresAt,
    sourceApp: card.sourceApp,
    deviceName: card.deviceName,
    pasteCount: card.pasteCount,
    copyCount: card.copyCount,
    lastPastedAt: card.lastPastedAt,
  };
}

function requireRepo(repo: ClipRepo | null | undefined): ClipRepo {
  if (!repo?.loaded) throw new Error("The library is still opening. Try again in a moment.");
  return repo;
}

export function useLibrarySearch(input: LibrarySearchInput): LibrarySearch {
  const { repo, settings, query } = input;
  const { plan } = useSearchPlan({
    query,
    cards: input.cards,
    collections: input.collections,
    llm: input.llm,
  });
  const latest = useRef({ input, plan });
  latest.current = { input, plan };

  const search = useCallback(
    async (text: string, options: ViewSearchOptions): Promise<ClipCard[]> => {
      const { input: now, plan: current } = latest.current;
      // The plan in use serves only the query it was made for.
      const withPlan =
        text.trim() === now.query.trim() ? { ...options, plan: current } : { ...options };
      const store = requireRepo(now.repo);
      if (!nativeLibraryActive("main")) return store.search(text, withPlan);
      return searchForView(
        {
          settings: () => latest.current.input.settings,
          storeSearch: (t, o) => store.search(t, o),
          nativeSearch: (t, q) => libraryApi.search(t, q),
        },
        text,
        withPlan,
      );
    },
    [],
  );

  const saved = useMemo(
    () => savedSearchesFromSettings(settings.savedSearches),
    [settings.savedSearches],
  );
  const storeSaved = useCallback(
    (list: SavedSearch[]) =>
      void requireRepo(latest.current.input.repo).updateSetting("savedSearches", list),
    [],
  );
  const saveSearch = useCallback(
    (name: string, text: string, filters: SavedSearchFilters) => {
      const search = searchToSave({
        id: crypto.randomUUID(),
        name,
        query: text,
        filters,
        plan: latest.current.plan,
      });
      storeSaved(addSavedSearch(saved, search));
    },
    [saved, storeSaved],
  );

  const hidden = useMemo(
    () =>
      Array.isArray(settings.hiddenSmartCollections)
        ? settings.hiddenSmartCollections.filter((id): id is string => typeof id === "string")
        : [],
    [settings.hiddenSmartCollections],
  );
  const docs = useMemo(() => input.cards.map(smartDocOf), [input.cards]);
  const smart = useMemo(() => listSmartCollections(docs, { hidden }), [docs, hidden]);

  const queryChips = <PlanChips query={query} plan={plan} onQueryChange={input.onQueryChange} />;
  const smartChips = (
    <SmartCollectionChips
      collections={smart}
      activeId={input.smartView}
      onToggleView={(id) => input.onSmartView(input.smartView === id ? null : id)}
      actionsFor={(collection) =>
        smartCollectionActions(
          collection,
          { clips: docs, ignoreRules: repo?.ignoreRules() ?? [] },
          { canIgnoreApps: true },
        )
      }
      onAction={(collection, action) =>
        void runSmartCollectionAction(collection, action, {
          activeId: input.smartView,
          showAll: () => input.onSmartView(null),
          removeClips: async (ids) => input.pushUndo(await requireRepo(repo).bulkRemove(ids)),
          installedApps: () => platform.platform.installedApps(),
          addIgnoreRule: (rule) => requireRepo(repo).addIgnoreRule(rule),
          notify: (message, options) =>
            input.toast(message, options?.durationMs ? { timeoutMs: options.durationMs } : {}),
        })
      }
      onHide={(id) =>
        void requireRepo(repo).updateSetting("hiddenSmartCollections", [...hidden, id])
      }
    />
  );
  const savedSearchChips = (
    <SavedSearchChips
      list={saved}
      onChange={storeSaved}
      onApply={(applied) => {
        input.onQueryChange(applied.query);
        input.onFiltersChange({ ...applied.filters, collection: applied.filters.collection ?? "" });
      }}
    />
  );

  const smartId = input.smartView;
  const smartView = useMemo(
    () =>
      smartId === null
        ? undefined
        : {
            test: (card: ClipCard) => inSmartCollection(smartDocOf(card), smartId, Date.now()),
            rank: (cards: ClipCard[]) =>
              smartCollectionClips(
                cards.map((card) => ({ ...smartDocOf(card), card })),
                smartId,
                Date.now(),
              ).map((doc) => doc.card),
          },
    [smartId],
  );

  return {
    plan,
    search,
    saveSearch,
    queryChips,
    smartChips,
    savedSearchChips,
    smart: smartView,
    planHasTime: plan.after !== undefined || plan.before !== undefined,
  };
}
