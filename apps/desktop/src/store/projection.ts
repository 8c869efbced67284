// The clip store's projection of the library: the live clips by id, their cards in list order
// (pinned first, then newest), their thumbnails' records, and the collections with their counts.
// Everything a view renders from the store is read here.
import {
  toClipCard,
  withNearDuplicateCounts,
  type CardContext,
  type ClipCard,
} from "@tarno/core/card";
import { isoTime, type Clip } from "@tarno/core/clip";
import {
  collectionSummaries,
  type Collection,
  type CollectionSummary,
  isLive,
  recencyKey,
  type ClipThumbnails,
} from "@tarno/core/records";
import { nearDuplicateCounts } from "@tarno/core/images";
import type { ClipRepoEngine, Listener, Settings } from "./repoEngine";
import { pacer } from "./dedupe";

/** Changed clips read from storage per call. */
const FETCH_SLICE = 200;

export interface ProjectionHost {
  engine(): ClipRepoEngine;
  settings(): Settings;
  now(): Date;
  /** The page's surface: the strip lists no collections and pre-warms no thumbnails. */
  surface: string;
  /** Starts drawing the thumbnails of the loaded pictures ahead of need. */
  prewarm(clips: () => Iterable<Clip>): void;
  /**
   * The most cards the store holds while another list serves the window (light mode), null when
   * it holds the whole live library.
   */
  cap(): number | null;
}

export class ClipProjection {
  items: readonly ClipCard[] = [];
  byId = new Map<string, Clip>();
  readonly thumbnailsById = new Map<string, ClipThumbnails>();
  /** The live collections with their counts; a new list on every change. */
  collections: readonly CollectionSummary[] = [];
  private collectionRecords: readonly Collection[] = [];
  private readonly listeners = { items: new Set<Listener>(), collections: new Set<Listener>() };

  constructor(private readonly host: ProjectionHost) {}

  subscribe(kind: "items" | "collections", listener: Listener): () => void {
    this.listeners[kind].add(listener);
    return () => this.listeners[kind].delete(listener);
  }

  notify(kind: "items" | "collections"): void {
    for (const listener of [...this.listeners[kind]]) listener();
  }

  cardContext(): CardContext {
    const engine = this.host.engine();
    return {
      sealer: engine.storage,
      group: engine.group,
      concealSecretsByDefault: this.host.settings().concealSecretsByDefault,
      devicePlatforms: new Map(),
      platform: engine.platform,
      now: this.host.now(),
    };
  }

  /** The cap the last full refresh loaded under: null for the whole library. */
  loadedCap: number | null = null;
  /** The cap of the newest full refresh begun. */
  requestedCap: number | null = null;

  async refresh(): Promise<void> {
    const { storage } = this.host.engine();
    const cap = this.host.cap();
    this.requestedCap = cap;
    const [clips, thumbnails, collections] = await Promise.all([
      storage.listClips(cap === null ? {} : { limit: cap }),
      // A capped store draws its few cards' thumbnails as they are shown.
      cap === null ? storage.listClipThumbnails() : Promise.resolve([]),
      // The strip shows no collections.
      this.host.surface === "strip" ? Promise.resolve([]) : storage.listCollections(),
    ]);
    this.loadedCap = cap;
    this.byId = new Map(clips.map((clip) => [clip.id, clip]));
    this.thumbnailsById.clear();
    for (const record of thumbnails) this.thumbnailsById.set(record.clipId, record);
    const context = this.cardContext();
    this.items = clips.map((clip) => toClipCard(clip, context));
    this.countNearDuplicates();
    this.collectionRecords = collections;
    this.notify("items");
    this.recountCollections();
    if (cap === null) this.host.prewarm(() => this.byId.values());
  }

  /**
   * Reads the named clips again and puts their cards in place; the other cards keep their
   * place and, unless a picture changed, their objects, so the work follows the changed ids.
   */
  async refreshClipIds(ids: readonly string[]): Promise<void> {
    const wanted = new Set(ids.filter((id) => id !== ""));
    if (wanted.size === 0) return;
    const { storage } = this.host.engine();
    const nowIso = isoTime(this.host.now());
    // Read and made a slice at a time: opening many changed clips at once would hold the page.
    const context = this.cardContext();
    const pace = pacer();
    const fetched: Clip[] = [];
    const cards: ClipCard[] = [];
    const all = [...wanted];
    for (let start = 0; start < all.length; start += FETCH_SLICE) {
      const part = await storage.getClips(all.slice(start, start + FETCH_SLICE));
      for (const clip of part) {
        if (!isLive(clip, nowIso)) continue;
        fetched.push(clip);
        cards.push(toClipCard(clip, context));
        await pace();
      }
    }
    // Near-duplicate counts only move when a picture came, went or changed.
    const pictureChanged =
      [...wanted].some((id) => hasPicture(this.byId.get(id))) || fetched.some(hasPicture);
    for (const id of wanted) this.byId.delete(id);
    for (const clip of fetched) this.byId.set(clip.id, clip);
    const key = (card: ClipCard) =>
      recencyKey(this.byId.get(card.id) ?? { meta: {}, createdAt: "" });
    let items = insertByRecency(
      cards,
      this.items.filter((card) => !wanted.has(card.id)),
      key,
    );
    const cap = this.loadedCap;
    if (cap !== null && items.length > cap) {
      for (const card of items.slice(cap)) this.byId.delete(card.id);
      items = items.slice(0, cap);
    }
    if (cap !== null || pictureChanged) {
      items = withNearDuplicateCounts(items, nearDuplicateCounts(this.byId.values()));
    }
    this.items = items;
    this.notify("items");
    this.recountCollections();
  }

  /** The cards of every live clip (of these types), read from storage rather than the list. */
  async libraryCards(types?: readonly string[]): Promise<ClipCard[]> {
    const clips = await this.host.engine().storage.listClips(types ? { types } : {});
    const context = this.cardContext();
    return clips.map((clip) => toClipCard(clip, context));
  }

  /** Takes clips out of the list at once, without reading storage (they went to Trash). */
  drop(ids: ReadonlySet<string>): void {
    for (const id of ids) this.byId.delete(id);
    this.items = this.items.filter((card) => !ids.has(card.id));
    this.countNearDuplicates();
  }

  recountCollections(): void {
    this.collections = collectionSummaries(this.collectionRecords, this.byId.values());
    this.notify("collections");
  }

  /** Puts on each picture card how many other loaded pictures look nearly the same. */
  private countNearDuplicates(): void {
    this.items = withNearDuplicateCounts(this.items, nearDuplicateCounts(this.byId.values()));
  }
}

function hasPicture(clip: Clip | undefined): boolean {
  return clip?.meta.perceptualHash !== undefined;
}

/**
 * `fresh` put into `others` (in projection order: pinned first, then newest first) each where it
 * belongs, a fresh card before an equal one and fresh cards with equal keys in their order. Each
 * place is found by a search, so the keys of `others` are read a few times per fresh card, not
 * once per card of a long list.
 */
export function insertByRecency<T extends { pinned: boolean }>(
  fresh: readonly T[],
  others: readonly T[],
  key: (card: T) => string,
): T[] {
  const incoming = fresh
    .map((card, index) => ({ card, index, key: key(card) }))
    .sort((a, b) => {
      if (a.card.pinned !== b.card.pinned) return a.card.pinned ? -1 : 1;
      return a.key === b.key ? a.index - b.index : a.key < b.key ? 1 : -1;
    });
  const out: T[] = [];
  let from = 0;
  for (const { card, key: k } of incoming) {
    let lo = from;
    let hi = others.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const other = others[mid]!;
      const before = other.pinned !== card.pinned ? other.pinned : key(other) > k;
      if (before) lo = mid + 1;
      else hi = mid;
    }
    for (let i = from; i < lo; i++) out.push(others[i]!);
    out.push(card);
    from = lo;
  }
  for (let i = from; i < others.length; i++) out.push(others[i]!);
  return out;
}

/**
 * `others` in projection order (pinned first, then newest first) with `fresh` merged in; a fresh
 * card goes before an equal one. Falls back to a full stable sort when `others` is out of order.
 */
export function mergeByRecency<T extends { pinned: boolean }>(
  fresh: readonly T[],
  others: readonly T[],
  key: (card: T) => string,
): T[] {
  // Negative when a comes first.
  const order = (a: T, b: T) => {
    if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
    const ka = key(a);
    const kb = key(b);
    return ka === kb ? 0 : ka < kb ? 1 : -1;
  };
  const sortStable = (list: readonly T[]) =>
    list
      .map((card, index) => ({ card, index }))
      .sort((a, b) => order(a.card, b.card) || a.index - b.index)
      .map(({ card }) => card);
  for (let i = 1; i < others.length; i++) {
    if (order(others[i - 1]!, others[i]!) > 0) return sortStable([...fresh, ...others]);
  }
  const incoming = sortStable(fresh);
  const out: T[] = [];
  let i = 0;
  let j = 0;
  while (i < incoming.length && j < others.length) {
    if (order(incoming[i]!, others[j]!) <= 0) out.push(incoming[i++]!);
    else out.push(others[j++]!);
  }
  while (i < incoming.length) out.push(incoming[i++]!);
  while (j < others.length) out.push(others[j++]!);
  return out;
}
