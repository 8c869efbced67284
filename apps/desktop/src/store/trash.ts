// The Trash: the list of trashed clips newest first, moving clips into it in one batch and out of
// it again, and deleting them for ever.
import { toTrashCard, type CardContext, type ClipCard } from "@tarno/core/card";
import { moveToTrash, restoreFromTrash, isoTime, type Clip } from "@tarno/core/clip";
import { outboxBodiesFor } from "../capture/commit";
import type { LibraryChange } from "./libraryChanges";
import type { ClipProjection } from "./projection";
import type { ClipRepoEngine, Listener } from "./repoEngine";

export interface TrashHost {
  engine(): ClipRepoEngine;
  projection: ClipProjection;
  now(): Date;
  tick(): { counter: number; deviceId: string };
  cardContext(): CardContext;
  refreshClipIds(ids: readonly string[]): Promise<void>;
  /** Device sync, when the page has it: something changed that it should send. */
  push(): void;
  broadcast(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
}

export class TrashBin {
  cards: readonly ClipCard[] = [];
  private readonly listeners = new Set<Listener>();

  constructor(private readonly host: TrashHost) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  async refresh(): Promise<void> {
    const { storage } = this.host.engine();
    const trashed = await storage.listClipSummaries({ deletedOnly: true, includeExpired: true });
    const context = this.host.cardContext();
    this.cards = trashed
      .sort((a, b) => (b.deletedAt ?? "").localeCompare(a.deletedAt ?? ""))
      .map((summary) => toTrashCard(summary, context));
    this.notify();
  }

  /** Moves clips to Trash in one batch with their outbox rows; answers the ids moved. */
  async moveIn(ids: readonly string[], preloaded: readonly Clip[] = []): Promise<string[]> {
    const { storage } = this.host.engine();
    const projection = this.host.projection;
    const at = isoTime(this.host.now());
    const given = new Map(preloaded.map((clip) => [clip.id, clip]));
    const wanted = [...new Set(ids)];
    const missing = wanted.filter((id) => !given.has(id) && !projection.byId.has(id));
    const fetched = new Map(
      (missing.length > 0 ? await storage.getClips(missing) : []).map((clip) => [clip.id, clip]),
    );
    const found: Clip[] = [];
    for (const id of wanted) {
      const clip = given.get(id) ?? projection.byId.get(id) ?? fetched.get(id);
      if (clip && clip.deletedAt === undefined) found.push(moveToTrash(clip, this.host.tick(), at));
    }
    if (found.length === 0) return [];
    await storage.commitClipMutations(found, found.flatMap(outboxBodiesFor));
    const gone = new Set(found.map((clip) => clip.id));
    projection.drop(gone);
    await this.refresh();
    projection.notify("items");
    projection.recountCollections();
    this.host.push();
    await this.host.broadcast([...gone], "delete");
    return [...gone];
  }

  /** Takes clips out of Trash; answers how many came back. */
  async restore(ids: readonly string[]): Promise<number> {
    if (ids.length === 0) return 0;
    const { storage } = this.host.engine();
    const at = isoTime(this.host.now());
    const restored = (await storage.getClips(ids))
      .filter((clip) => clip.deletedAt !== undefined)
      .map((clip) => restoreFromTrash(clip, this.host.tick(), at));
    if (restored.length === 0) return 0;
    await storage.commitClipMutations(restored, restored.flatMap(outboxBodiesFor));
    await this.host.refreshClipIds(restored.map((clip) => clip.id));
    await this.refresh();
    this.host.push();
    await this.host.broadcast(
      restored.map((clip) => clip.id),
      "upsert",
    );
    return restored.length;
  }

  /** Deletes for ever the given clips that are in Trash; every id leaves the Trash list. */
  async purge(ids: readonly string[]): Promise<void> {
    if (ids.length === 0) return;
    const { storage } = this.host.engine();
    const inTrash = (await storage.getClips(ids))
      .filter((clip) => clip.deletedAt !== undefined)
      .map((clip) => clip.id);
    if (inTrash.length > 0) await storage.deleteClips(inTrash);
    this.drop(ids);
    this.host.push();
  }

  /** Takes cards off the list without reading storage (their clips are gone). */
  drop(ids: readonly string[]): void {
    const dropped = new Set(ids);
    this.cards = this.cards.filter((card) => !dropped.has(card.id));
    this.notify();
  }
}
