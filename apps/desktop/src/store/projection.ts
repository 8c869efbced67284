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

export interface ProjectionHost {
  engine(): ClipRepoEngine;
  settings(): Settings;
  now(): Date;
  /** The page's surface: the strip lists no collections and pre-warms no thumbnails. */
  surface: string;
  /** Starts drawing the thumbnails of the loaded pictures ahead of need. */
  prewarm(clips: () => Iterable<Clip>): void;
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

  async refresh(): Promise<void> {
    const { storage } = this.host.engine();
    const [clips, thumbnails, collections] = await Promise.all([
      storage.listClips(),
      storage.listClipThumbnails(),
      // The strip shows no collections.
      this.host.surface === "strip" ? Promise.resolve([]) : storage.listCollections(),
    ]);
    this.byId = new Map(clips.map((clip) => [clip.id, clip]));
    this.thumbnailsById.clear();
    for (const record of thumbnails) this.thumbnailsById.set(record.clipId, record);
    const context = this.cardContext();
    this.items = clips.map((clip) => toClipCard(clip, context));
    this.countNearDuplicates();
    this.collectionRecords = collections;
    this.notify("items");
    this.recountCollections();
    // The strip's few cards draw their thumbnails as they are shown.
    if (this.host.surface !== "strip") this.host.prewarm(() => this.byId.values());
  }

  async refreshClipIds(ids: readonly string[]): Promise<void> {
    const wanted = new Set(ids.filter((id) => id !== ""));
    if (wanted.size === 0) return;
    const { storage } = this.host.engine();
    const nowIso = isoTime(this.host.now());
    const fetched = (await storage.getClips([...wanted])).filter((clip) => isLive(clip, nowIso));
    for (const id of wanted) this.byId.delete(id);
    for (const clip of fetched) this.byId.set(clip.id, clip);
    const context = this.cardContext();
    const others = this.items.filter((card) => !wanted.has(card.id));
    const fresh = fetched.map((clip) => toClipCard(clip, context));
    this.items = mergeByRecency(fresh, others, (card) =>
      recencyKey(this.byId.get(card.id) ?? { meta: {}, createdAt: "" }),
    );
    this.countNearDuplicates();
    this.notify("items");
    this.recountCollections();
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
