// Where a main-window search goes: the core's full-text search when the plan needs nothing only
// the clip store can do, else the clip store; and the widening fetch of filtered views.
import type { ClipCard } from "@tarno/core/card";
import { deterministicSearchPlan, type SearchPlan } from "@tarno/core/search";
import { semanticSearchOn } from "@tarno/core/shared";

export interface ViewSearchOptions {
  plan?: SearchPlan;
  types?: readonly string[];
  pinned?: boolean;
  collectionId?: string;
  limit?: number;
}

export type SearchRoute =
  | { kind: "repo" }
  | { kind: "empty" }
  | {
      kind: "native";
      text: string;
      query: {
        types?: readonly string[];
        pinned?: true;
        collectionId?: string;
        limit?: number;
      };
    };

export function routeSearch(text: string, options: ViewSearchOptions = {}): SearchRoute {
  // Without a vocabulary only time and type words are recognised.
  const plan = options.plan ?? deterministicSearchPlan(text);
  if (
    plan.after !== undefined ||
    plan.before !== undefined ||
    plan.sourceApp !== undefined ||
    plan.deviceName !== undefined ||
    plan.collectionId !== undefined
  ) {
    return { kind: "repo" };
  }
  const given = options.types;
  const planned = plan.types && plan.types.length > 0 ? plan.types : undefined;
  const types =
    given && planned
      ? planned.filter((type) => given.includes(type))
      : (planned ?? (given && given.length > 0 ? given : undefined));
  if (types !== undefined && types.length === 0) return { kind: "empty" };
  return {
    kind: "native",
    text: plan.text,
    query: {
      ...(types !== undefined ? { types } : {}),
      ...(options.pinned === true ? { pinned: true as const } : {}),
      ...(options.collectionId !== undefined ? { collectionId: options.collectionId } : {}),
      ...(options.limit !== undefined ? { limit: options.limit } : {}),
    },
  };
}

export interface ViewSearchDeps {
  settings(): {
    aiEnrichmentEnabled?: boolean;
    aiEmbeddingsEnabled?: boolean;
    keywordOnlySearch?: boolean;
  };
  /** The clip store's search. */
  storeSearch(text: string, options: ViewSearchOptions): Promise<ClipCard[]>;
  /** The library client's search (the core's `library_search`). */
  nativeSearch(
    text: string,
    query: {
      types?: readonly string[];
      pinned?: boolean;
      collectionId?: string;
      limit?: number;
    },
  ): Promise<ClipCard[]>;
}

/** The library view's search while the main window lists through the core. */
export async function searchForView(
  deps: ViewSearchDeps,
  text: string,
  options: ViewSearchOptions = {},
): Promise<ClipCard[]> {
  const settings = deps.settings();
  const meaning = semanticSearchOn({
    aiEnrichmentEnabled: settings.aiEnrichmentEnabled !== false,
    aiEmbeddingsEnabled: settings.aiEmbeddingsEnabled !== false,
  });
  if (meaning && settings.keywordOnlySearch !== true) return deps.storeSearch(text, options);
  const route = routeSearch(text, options);
  switch (route.kind) {
    case "repo":
      return deps.storeSearch(text, options);
    case "empty":
      return [];
    case "native":
      return deps.nativeSearch(route.text, route.query);
  }
}

/**
 * Asks for more and more until enough items pass the predicate, the source runs dry, or a wider
 * ask brings nothing new; an answer that arrives after cancellation is dropped.
 */
export async function fetchUntilFiltered<T>(
  fetch: (limit: number) => Promise<readonly T[]>,
  predicate: (item: T) => boolean,
  wanted: number,
  cancelled: () => boolean,
): Promise<T[]> {
  let limit = Math.max(1, wanted);
  let previous = -1;
  while (!cancelled()) {
    const fetched = await fetch(limit);
    if (cancelled()) return [];
    const kept = fetched.filter(predicate);
    if (kept.length >= wanted || fetched.length < limit || kept.length === previous) {
      return kept.slice(0, wanted);
    }
    previous = kept.length;
    limit *= 2;
  }
  return [];
}
