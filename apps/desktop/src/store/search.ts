// The clip store's search: a query becomes a plan, a pure filter query lists the library, any
// other searches it through the storage, and the hits come back as cards marked with why they
// matched. The palette, the agent tools and the library view all go through here.
import type { ClipCard, ClipEnrichment } from "@tarno/core/card";
import type { Clip } from "@tarno/core/clip";
import { type Collection, type ClipAiEnrichment, isLive } from "@tarno/core/records";
import {
  deterministicSearchPlan,
  inPlanWindow,
  type SearchPlan,
  type SearchVocabulary,
  explainEvidence,
  type SearchHit,
} from "@tarno/core/search";
import { sameSourceApp, semanticSearchOn } from "@tarno/core/shared";
import type { PageStorage } from "../storage/types";

export const STORE_SEARCH_LIMIT = 120;

export interface StoreSearchOptions {
  plan?: SearchPlan;
  types?: readonly string[];
  pinned?: boolean;
  collectionId?: string;
  limit?: number;
}

/** What the search reads of the clip store. */
export interface StoreSearchDeps {
  storage: Pick<PageStorage, "listClips" | "getClips" | "searchClips" | "getClipAiEnrichments">;
  /** A clip already in memory. */
  loaded(id: string): Clip | undefined;
  card(clip: Clip, enrichment?: ClipEnrichment): ClipCard;
  settings(): {
    aiEnrichmentEnabled?: boolean;
    aiEmbeddingsEnabled?: boolean;
    keywordOnlySearch?: boolean;
    semanticMinScore?: number;
  };
  now(): Date;
  vocabulary(): SearchVocabulary;
  /** Clips whose change still waits for sync. */
  pendingIds(): ReadonlySet<string>;
  /** Meaning-only matches the user turned down. */
  rejectedIds(): readonly string[];
}

/** The distinct non-empty applications and devices in first-seen order, and every collection. */
export function recallVocabulary(
  clips: Iterable<Clip>,
  collections: readonly Pick<Collection, "id" | "name">[],
): SearchVocabulary {
  const apps = new Set<string>();
  const devices = new Set<string>();
  for (const clip of clips) {
    const app = clip.meta.sourceApp?.trim();
    if (app) apps.add(clip.meta.sourceApp!);
    const device = clip.meta.sourceDevice?.trim();
    if (device) devices.add(clip.meta.sourceDevice!);
  }
  return {
    apps: [...apps],
    devices: [...devices],
    collections: collections.map((c) => ({ id: c.id, name: c.name })),
  };
}

/** The part of a stored enrichment a card shows. */
export function cardEnrichment(record: ClipAiEnrichment | undefined): ClipEnrichment | undefined {
  if (!record) return undefined;
  const { link } = record;
  return {
    clipId: record.clipId,
    ocrText: record.ocrText,
    ocrConfidence: record.ocrConfidence,
    ocrScript: record.ocrScript,
    translatedText: record.translatedText,
    sourceLanguage: record.sourceLanguage,
    targetLanguage: record.targetLanguage,
    labels: record.labels.filter((label): label is string => typeof label === "string"),
    ...(link
      ? {
          link: {
            url: link.url,
            title: link.title,
            description: link.description,
            siteName: link.siteName,
          },
        }
      : {}),
  };
}

/** The plan's application, device and collection, checked on a card. */
function passesCardFilter(card: ClipCard, plan: SearchPlan): boolean {
  if (plan.sourceApp !== undefined && !sameSourceApp(card.sourceApp, plan.sourceApp)) return false;
  if (plan.deviceName !== undefined && card.deviceName !== plan.deviceName) return false;
  if (plan.collectionId !== undefined && !card.collectionIds.includes(plan.collectionId)) {
    return false;
  }
  return true;
}

/** The types to search: the plan's narrowed by the caller's; null when nothing can match. */
export function searchTypes(
  plan: Pick<SearchPlan, "types">,
  given: readonly string[] | undefined,
): readonly string[] | undefined | null {
  if (plan.types && plan.types.length > 0) {
    const types =
      given && given.length > 0 ? plan.types.filter((type) => given.includes(type)) : plan.types;
    return types.length === 0 ? null : types;
  }
  return given && given.length > 0 ? given : undefined;
}

async function enrichmentsOf(
  deps: StoreSearchDeps,
  ids: readonly string[],
): Promise<Map<string, ClipAiEnrichment>> {
  if (ids.length === 0) return new Map();
  const records = await deps.storage.getClipAiEnrichments(ids).catch(() => []);
  return new Map(records.map((record) => [record.clipId, record]));
}

function markUnsynced(card: ClipCard, deps: StoreSearchDeps): ClipCard {
  return deps.pendingIds().has(card.id) ? { ...card, unsynced: true } : card;
}

export async function searchClipStore(
  deps: StoreSearchDeps,
  text: string,
  options: StoreSearchOptions = {},
): Promise<ClipCard[]> {
  const now = deps.now();
  const plan =
    options.plan ?? deterministicSearchPlan(text, { now, vocabulary: deps.vocabulary() });
  const types = searchTypes(plan, options.types);
  if (types === null) return [];
  const collectionId = options.collectionId ?? plan.collectionId;
  const wanted = Math.max(1, options.limit ?? STORE_SEARCH_LIMIT);

  if (plan.text === "" && plan.semanticText === "") {
    const pageSize = Math.min(200, Math.max(100, wanted));
    const cards: ClipCard[] = [];
    for (let offset = 0; cards.length < wanted; offset += pageSize) {
      const clips = await deps.storage.listClips({
        ...(types ? { types } : {}),
        ...(options.pinned !== undefined ? { pinned: options.pinned } : {}),
        ...(collectionId !== undefined ? { collectionId } : {}),
        ...(plan.after !== undefined ? { after: plan.after } : {}),
        ...(plan.before !== undefined ? { before: plan.before } : {}),
        limit: pageSize,
        offset,
      });
      const enrichments = await enrichmentsOf(
        deps,
        clips.map((clip) => clip.id),
      );
      for (const clip of clips) {
        const card = deps.card(clip, cardEnrichment(enrichments.get(clip.id)));
        if (!passesCardFilter(card, plan)) continue;
        cards.push(markUnsynced(card, deps));
        if (cards.length >= wanted) break;
      }
      if (clips.length < pageSize) break;
    }
    return cards;
  }

  const settings = deps.settings();
  const hits = await deps.storage.searchClips(plan.text, {
    ...(types ? { types } : {}),
    ...(options.pinned !== undefined ? { pinned: options.pinned } : {}),
    ...(collectionId !== undefined ? { collectionId } : {}),
    ...(plan.sourceApp !== undefined ? { sourceApp: plan.sourceApp } : {}),
    ...(plan.deviceName !== undefined ? { deviceName: plan.deviceName } : {}),
    ...(plan.after !== undefined ? { after: plan.after } : {}),
    ...(plan.before !== undefined ? { before: plan.before } : {}),
    limit: wanted,
    semantic: semanticSearchOn({
      aiEnrichmentEnabled: settings.aiEnrichmentEnabled !== false,
      aiEmbeddingsEnabled: settings.aiEmbeddingsEnabled !== false,
    }),
    semanticQuery: plan.semanticText,
    keywordOnly: settings.keywordOnlySearch === true,
    ...(settings.semanticMinScore !== undefined
      ? { minSemanticScore: settings.semanticMinScore }
      : {}),
  });
  return cardsOfHits(deps, hits, plan, now);
}

async function cardsOfHits(
  deps: StoreSearchDeps,
  hits: readonly SearchHit[],
  plan: SearchPlan,
  now: Date,
): Promise<ClipCard[]> {
  const rejected = new Set(deps.rejectedIds());
  const nowIso = now.toISOString();
  const inMemory = hits.map((hit) => deps.loaded(hit.id));
  // One read for every hit not in memory: a read per hit costs a storage call each.
  const unread = hits.flatMap((hit, index) => (inMemory[index] ? [] : [hit.id]));
  // The enrichments are asked for by the hits' ids beside the clips: a hit whose clip is gone
  // has no card to give one to.
  const [read, enrichments] = await Promise.all([
    unread.length === 0
      ? new Map<string, Clip>()
      : deps.storage.getClips(unread).then((found) => new Map(found.map((c) => [c.id, c]))),
    enrichmentsOf(
      deps,
      hits.map((hit) => hit.id),
    ),
  ]);
  const clips = hits.map((hit, index) => inMemory[index] ?? read.get(hit.id));
  const cards: ClipCard[] = [];
  hits.forEach((hit, index) => {
    const clip = clips[index];
    // A trashed or expired clip may still have index rows or a vector; it leaves every list.
    if (!clip || !isLive(clip, nowIso) || !inPlanWindow(clip.createdAt, plan)) return;
    if (hit.semantic && rejected.has(hit.id)) return;
    const card = deps.card(clip, cardEnrichment(enrichments.get(clip.id)));
    if (!passesCardFilter(card, plan)) return;
    cards.push({
      ...markUnsynced(card, deps),
      ...(hit.semantic ? { matchedByMeaning: true } : {}),
      ...(hit.evidence.some((e) => e.field === "ocr") ? { matchedByOcr: true } : {}),
      ...(hit.evidence.some((e) => e.field === "date") ? { matchedByTime: true } : {}),
      matchEvidence: explainEvidence(hit.evidence),
    });
  });
  return cards;
}
