// One surface's clip list from the native library: loaded page by page, capped, and kept current
// from library change events. Overlapping calls are settled by a generation counter (replies for
// an older query or reload are dropped), a pagination token, one shared start, and a reload queue
// of one running and one waiting.
import type { ClipCard, DesktopPlatform } from "@tarno/core/card";
import {
  LIBRARY_PAGE_SIZE,
  SURFACE_CAPS,
  cardMatchesQuery,
  compareByRecency,
  insertionIndex,
  libraryQueryKey,
  projectLibraryItem,
  routeLibraryChange,
  sameCard,
  type CardPreviewEntry,
  type LibraryBootstrap,
  type LibraryChangeEvent,
  type LibraryCounts,
  type LibraryCursor,
  type LibraryItem,
  type LibraryItemDetail,
  type LibraryPage,
  type LibraryQuery,
  type LibrarySurface,
} from "@tarno/core/library";
import type { JsonCommandName } from "../bridge";

export const LIBRARY_CHANGE_EVENT = "tarno://library-change";
export const BOOTSTRAP_RETRIES = 3;
export const BOOTSTRAP_RETRY_STEP_MS = 120;

/** What a store needs from the page: the bridge, events, timers, logging and perf marks. */
export interface LibraryStoreDeps {
  /** Calls a native command; rejects with the core's error text. */
  call<T>(command: JsonCommandName, args: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: LibraryChangeEvent) => void): () => void;
  /** The native list switch of the surface (in the desktop host, and not switched off). */
  enabled(): boolean;
  platform(): DesktopPlatform;
  sleep(ms: number): Promise<void>;
  log(
    level: "debug" | "warn",
    event: string,
    fields: Record<string, unknown>,
    error?: unknown,
  ): void;
  mark(name: string): void;
  measure(name: string, start: string, end: string): void;
  now(): Date;
  /** Called on every change event before the store acts on it (the detail cache, listeners). */
  onChangeEvent?(change: LibraryChangeEvent): void;
}

type Listener = () => void;

export class PagedLibraryStore {
  private records = new Map<string, ClipCard>();
  private ids: string[] = [];
  private snapshotValue: readonly ClipCard[] = [];
  private readonly listeners = new Set<Listener>();
  private started = false;
  private failedValue = false;
  private bootstrapAttempt = 0;
  private loadedValue = false;
  private loadingMoreValue = false;
  private hasMoreValue = false;
  private cursor: LibraryCursor | null = null;
  private query: LibraryQuery = { limit: LIBRARY_PAGE_SIZE };
  private queryKeyValue: string | null = null;
  private generation = 0;
  private countsValue: LibraryCounts | null = null;
  private totalCountValue: number | null = null;
  private collectionCountsValue: Readonly<Record<string, number>> = {};
  private readonly collectionCountOverrides = new Map<string, number>();
  private versionValue = 0;
  private listening = false;
  private startPromise: Promise<void> | null = null;
  private reloadPromise: Promise<void> | null = null;
  private reloadQueued: Promise<void> | null = null;
  private paginationOperation: object | null = null;
  private readonly previewing = new Set<string>();
  private readonly cap: number;

  constructor(
    readonly surface: LibrarySurface,
    private readonly deps: LibraryStoreDeps,
  ) {
    this.cap = SURFACE_CAPS[surface];
  }

  // ---- reading ------------------------------------------------------------------------------

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  get snapshot(): readonly ClipCard[] {
    return this.snapshotValue;
  }
  get failed(): boolean {
    return this.failedValue;
  }
  get loaded(): boolean {
    return this.loadedValue;
  }
  get queryKey(): string | null {
    return this.queryKeyValue;
  }
  get loadingMore(): boolean {
    return this.loadingMoreValue;
  }
  get hasMore(): boolean {
    return this.hasMoreValue;
  }
  get counts(): LibraryCounts | null {
    return this.countsValue;
  }
  get totalCount(): number | null {
    return this.totalCountValue;
  }
  get collectionCounts(): Readonly<Record<string, number>> {
    return this.collectionCountsValue;
  }
  get version(): number {
    return this.versionValue;
  }
  get isListening(): boolean {
    return this.listening;
  }

  /** The listed card, if any. */
  card(id: string): ClipCard | undefined {
    return this.records.get(id);
  }

  hydrated(id: string): boolean {
    return this.records.get(id)?.body !== undefined;
  }

  private notify(): void {
    this.versionValue += 1;
    for (const listener of [...this.listeners]) listener();
  }

  private rebuildSnapshot(): void {
    const cards: ClipCard[] = [];
    for (const id of this.ids) {
      const card = this.records.get(id);
      if (card) cards.push(card);
    }
    this.snapshotValue = cards;
  }

  private project(item: LibraryItem | LibraryItemDetail, text?: string | null): ClipCard {
    return projectLibraryItem(item, text, this.deps.platform(), this.deps.now());
  }

  // ---- change events ------------------------------------------------------------------------

  private installListener(): void {
    if (this.listening) return;
    try {
      this.deps.listen(LIBRARY_CHANGE_EVENT, (change) => this.receive(change));
      this.listening = true;
    } catch {
      // Tried again before the next reload.
    }
  }

  /** Acts on one "tarno://library-change" payload. */
  receive(change: LibraryChangeEvent): void {
    this.deps.onChangeEvent?.(change);
    const decision = routeLibraryChange(change, this.surface);
    if (decision === "targeted") {
      const ids = [...(change.ids ?? [])];
      void this.refreshItems(ids).then(() => this.reloadCounts());
    } else if (decision === "reload") {
      void this.reload().catch(() => undefined);
    }
  }

  // ---- publishing ---------------------------------------------------------------------------

  private publish(items: readonly LibraryItem[], append = false, notify = true): void {
    const fresh: string[] = [];
    for (const item of items) {
      const old = this.records.get(item.id);
      let card = this.project(item);
      if (old) {
        const kept: Record<string, unknown> = {};
        if (old.body !== undefined) kept.body = old.body;
        if (old.cardPreview !== undefined) kept.cardPreview = old.cardPreview;
        if (old.link !== undefined && card.link === undefined) kept.link = old.link;
        if (Object.keys(kept).length > 0) card = { ...card, ...kept };
        if (sameCard(old, card)) card = old;
      }
      this.records.set(item.id, card);
      fresh.push(item.id);
    }
    const order = append ? [...this.ids, ...fresh] : fresh;
    const seen = new Set<string>();
    const ids: string[] = [];
    for (const id of order) {
      if (seen.has(id)) continue;
      seen.add(id);
      if (ids.length >= this.cap) break;
      ids.push(id);
    }
    this.ids = ids;
    const listed = new Set(ids);
    for (const id of [...this.records.keys()]) if (!listed.has(id)) this.records.delete(id);
    this.rebuildSnapshot();
    if (notify) this.notify();
    if (this.surface !== "main") void this.previewCards(fresh);
  }

  /** Fills the 12-line card excerpt of cards that have neither text nor excerpt. */
  async previewCards(ids: readonly string[]): Promise<void> {
    const wanted = ids.filter((id) => {
      const card = this.records.get(id);
      return (
        card !== undefined &&
        card.body === undefined &&
        card.cardPreview === undefined &&
        card.concealed !== true &&
        !this.previewing.has(id)
      );
    });
    if (wanted.length === 0) return;
    for (const id of wanted) this.previewing.add(id);
    let answer: readonly CardPreviewEntry[] = [];
    try {
      answer =
        (await this.deps.call<CardPreviewEntry[]>("clip_card_previews", { ids: wanted })) ?? [];
    } catch {
      answer = [];
    }
    for (const id of wanted) this.previewing.delete(id);
    const byId = new Map(answer.map((entry) => [entry.id, entry]));
    let changed = false;
    for (const id of wanted) {
      let card = this.records.get(id);
      if (!card) continue;
      const entry = byId.get(id);
      if (entry?.link && card.link === undefined) {
        card = { ...card, link: entry.link };
        changed = true;
      }
      if (card.body === undefined) {
        const preview = entry?.preview ?? "";
        if (preview !== "") {
          card = { ...card, cardPreview: preview };
          changed = true;
        } else if (card.cardPreview === undefined) {
          card = { ...card, cardPreview: "" };
        }
      }
      this.records.set(id, card);
    }
    if (changed) {
      this.rebuildSnapshot();
      this.notify();
    }
  }

  // ---- start --------------------------------------------------------------------------------

  async start(): Promise<void> {
    if (!this.deps.enabled()) return;
    if (this.startPromise) return this.startPromise;
    if (this.started) return;
    this.started = true;
    if (this.surface === "main" && this.totalCountValue === null) {
      this.deps.call<number>("library_total_count", {}).then(
        (total) => {
          if (typeof total === "number" && Number.isFinite(total)) {
            this.totalCountValue = total;
            this.notify();
          }
        },
        () => undefined,
      );
    }
    this.startPromise = this.bootstrap().finally(() => {
      this.startPromise = null;
    });
    return this.startPromise;
  }

  private async bootstrap(): Promise<void> {
    this.deps.mark(`${this.surface}:bootstrap-start`);
    this.installListener();
    try {
      const answer = await this.deps.call<LibraryBootstrap>("app_bootstrap", {
        surface: this.surface,
      });
      this.publish(answer.page.items, false, false);
      this.cursor = answer.page.nextCursor ?? null;
      this.hasMoreValue = answer.page.hasMore && this.ids.length < this.cap;
      this.acceptCounts(answer);
      this.loadedValue = true;
      this.failedValue = false;
      this.bootstrapAttempt = 0;
      this.deps.mark(`${this.surface}:bootstrap-end`);
      this.deps.measure(
        `${this.surface}.bootstrap`,
        `${this.surface}:bootstrap-start`,
        `${this.surface}:bootstrap-end`,
      );
      this.notify();
    } catch (error) {
      if (this.bootstrapAttempt < BOOTSTRAP_RETRIES) {
        this.bootstrapAttempt += 1;
        const inMs = BOOTSTRAP_RETRY_STEP_MS * this.bootstrapAttempt;
        this.deps.log("debug", "library.native.bootstrap.retry", {
          surface: this.surface,
          attempt: this.bootstrapAttempt,
          inMs,
        });
        await this.deps.sleep(inMs);
        return this.bootstrap();
      }
      this.failedValue = true;
      this.loadedValue = true;
      this.started = false;
      this.ids = [];
      this.records.clear();
      this.snapshotValue = [];
      this.deps.log(
        "warn",
        "library.native.bootstrap.failed",
        { surface: this.surface, fallback: "legacy", attempts: BOOTSTRAP_RETRIES + 1 },
        error,
      );
      this.notify();
    }
  }

  private acceptCounts(answer: LibraryBootstrap): void {
    this.countsValue = answer.counts;
    this.totalCountValue = answer.counts.total;
    const counts: Record<string, number> = { ...(answer.collectionCounts ?? {}) };
    for (const [id, override] of [...this.collectionCountOverrides]) {
      if (override === (counts[id] ?? 0)) this.collectionCountOverrides.delete(id);
      else counts[id] = override;
    }
    this.collectionCountsValue = counts;
  }

  // ---- queries and pages --------------------------------------------------------------------

  async setQuery(query: LibraryQuery): Promise<void> {
    await this.start();
    const key = libraryQueryKey(query);
    if (key === this.queryKeyValue) return;
    this.queryKeyValue = key;
    const { cursor: _cursor, ...rest } = query;
    this.query = { ...rest, limit: LIBRARY_PAGE_SIZE };
    const generation = ++this.generation;
    this.paginationOperation = null;
    this.loadingMoreValue = false;
    this.cursor = null;
    this.hasMoreValue = false;
    this.loadedValue = false;
    this.notify();
    try {
      const page = await this.deps.call<LibraryPage>("library_page", { query: this.query });
      if (generation !== this.generation) return;
      this.publish(page.items, false, false);
      this.cursor = page.nextCursor ?? null;
      this.hasMoreValue = page.hasMore && this.ids.length < this.cap;
      this.failedValue = false;
    } catch (error) {
      if (generation !== this.generation) return;
      this.failedValue = true;
      this.deps.log("warn", "library.native.query.failed", { surface: this.surface }, error);
    } finally {
      if (generation === this.generation) {
        this.loadedValue = true;
        this.notify();
      }
    }
  }

  async loadMore(): Promise<void> {
    if (this.loadingMoreValue || !this.hasMoreValue || !this.cursor) return;
    const token = {};
    this.paginationOperation = token;
    this.loadingMoreValue = true;
    this.notify();
    const generation = this.generation;
    try {
      const page = await this.deps.call<LibraryPage>("library_page", {
        query: { ...this.query, cursor: this.cursor, limit: LIBRARY_PAGE_SIZE },
      });
      if (generation !== this.generation) return;
      this.publish(page.items, true, false);
      this.cursor = page.nextCursor ?? null;
      this.hasMoreValue = page.hasMore && this.ids.length < this.cap;
    } finally {
      if (generation === this.generation && this.paginationOperation === token) {
        this.paginationOperation = null;
        this.loadingMoreValue = false;
        this.notify();
      }
    }
  }

  /** At most one reload runs and at most one waits; later calls share the waiting one. */
  reload(): Promise<void> {
    if (!this.reloadPromise) {
      this.reloadPromise = this.performReload().finally(() => {
        this.reloadPromise = null;
      });
      return this.reloadPromise;
    }
    this.reloadQueued ??= this.reloadPromise
      .catch(() => undefined)
      .then(() => {
        this.reloadQueued = null;
        return this.reload();
      });
    return this.reloadQueued;
  }

  private async performReload(): Promise<void> {
    this.installListener();
    const generation = ++this.generation;
    this.paginationOperation = null;
    this.loadingMoreValue = false;
    const want = Math.max(this.ids.length, this.query.limit ?? LIBRARY_PAGE_SIZE);
    const counts = this.deps
      .call<LibraryBootstrap>("app_bootstrap", { surface: this.surface })
      .catch(() => null);
    try {
      const collected: LibraryItem[] = [];
      let cursor: LibraryCursor | null = null;
      let hasMore = true;
      while (collected.length < want && hasMore) {
        const query: LibraryQuery = { ...this.query, limit: LIBRARY_PAGE_SIZE };
        const page: LibraryPage = await this.deps.call<LibraryPage>("library_page", {
          query: cursor ? { ...query, cursor } : query,
        });
        if (generation !== this.generation) return;
        collected.push(...page.items);
        hasMore = page.hasMore;
        cursor = page.nextCursor ?? null;
        if (!cursor) break;
      }
      this.publish(collected, false, false);
      this.cursor = cursor;
      this.hasMoreValue = hasMore && cursor !== null && this.ids.length < this.cap;
      this.failedValue = false;
      this.loadedValue = true;
    } catch (error) {
      if (generation === this.generation) {
        this.failedValue = true;
        this.deps.log("warn", "library.native.reload.failed", { surface: this.surface }, error);
      }
    }
    const answer = await counts;
    if (generation !== this.generation) return;
    if (answer) this.acceptCounts(answer);
    this.notify();
  }

  /** After a capture: the change event will come when the listener is in place. */
  async syncAfterCapture(): Promise<void> {
    if (!this.listening) await this.reload();
  }

  async reloadCounts(): Promise<void> {
    try {
      const answer = await this.deps.call<LibraryBootstrap>("app_bootstrap", {
        surface: this.surface,
      });
      this.acceptCounts(answer);
      this.notify();
    } catch {
      // The next change tries again.
    }
  }

  adjustCollectionCount(id: string, delta: number): void {
    if (delta === 0) return;
    const next = Math.max(0, (this.collectionCountsValue[id] ?? 0) + delta);
    this.collectionCountOverrides.set(id, next);
    this.collectionCountsValue = { ...this.collectionCountsValue, [id]: next };
    this.notify();
  }

  /** Re-reads the given clips and moves, inserts or drops each one; never reloads. */
  async refreshItems(ids: readonly string[]): Promise<void> {
    const distinct = [...new Set(ids)];
    const details = await Promise.all(
      distinct.map((id) =>
        this.deps.call<LibraryItemDetail | null>("clip_detail", { id }).catch(() => null),
      ),
    );
    let changed = false;
    for (const detail of details) {
      if (!detail) continue;
      const card = this.project(detail, detail.content);
      const listed = this.records.get(card.id);
      if (!cardMatchesQuery(card, detail.type, this.query)) {
        if (listed) {
          this.ids = this.ids.filter((id) => id !== card.id);
          this.records.delete(card.id);
          changed = true;
        }
        continue;
      }
      if (listed) {
        if (!sameCard(listed, card)) {
          this.records.set(card.id, card);
          changed = true;
        }
        if (compareByRecency(listed, card) === 0) continue;
        changed = true;
        this.ids = this.ids.filter((id) => id !== card.id);
        const at = insertionIndex(this.ids, this.records, card, this.hasMoreValue);
        if (at === -1) this.records.delete(card.id);
        else this.ids.splice(at, 0, card.id);
      } else {
        const at = insertionIndex(this.ids, this.records, card, this.hasMoreValue);
        if (at === -1) continue;
        this.records.set(card.id, card);
        this.ids.splice(at, 0, card.id);
        changed = true;
      }
    }
    if (changed) {
      this.rebuildSnapshot();
      this.notify();
    }
  }

  setPinned(id: string, pinned: boolean): void {
    const card = this.records.get(id);
    if (!card) return;
    if (this.countsValue && card.pinned !== pinned) {
      this.countsValue = {
        ...this.countsValue,
        pinned: Math.max(0, this.countsValue.pinned + (pinned ? 1 : -1)),
      };
    }
    this.hydrate({ ...card, pinned, favorite: pinned });
  }

  hydrate(card: ClipCard): void {
    if (!this.records.has(card.id)) return;
    this.records.set(card.id, card);
    this.rebuildSnapshot();
    this.notify();
  }
}
