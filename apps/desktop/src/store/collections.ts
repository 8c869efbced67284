// The clip store's collection operations: every collection change is written with its outbox
// row, refreshes the whole projection and tells the other pages with a "reset" change.
import { applyFieldChange, setMembership, newClipId, type Clip } from "@tarno/core/clip";
import {
  COLLECTION_NAME_REQUIRED,
  DEFAULT_COLLECTION_COLOR,
  DEFAULT_COLLECTION_ICON,
  nextCollectionOrder,
  validateCollection,
  type Collection,
} from "@tarno/core/records";
import { changedAt, copyName } from "@tarno/core/shared";
import { commitClipChanges, commitCollectionChange, type LibraryHost } from "./libraryHost";
import type { UndoableResult } from "./mutations";

/** Clips read per page when a collection's members are walked. */
export const COLLECTION_PAGE = 200;

/** The bulk membership change the copy of a collection is filled with. */
export type BulkMembership = (
  ids: readonly string[],
  collectionId: string,
  member: boolean,
) => Promise<UndoableResult>;

export class CollectionService {
  constructor(
    private readonly host: LibraryHost,
    private readonly bulkSetCollection: BulkMembership,
  ) {}

  /**
   * Stores the record with its outbox row, refreshes everything, then asks sync to push; a
   * record that fails its checks is refused with the reason and nothing is written.
   */
  async writeCollection(collection: Collection): Promise<void> {
    const checked = validateCollection(collection);
    if (!checked.ok) throw new Error(checked.error);
    await commitCollectionChange(this.host.storage, checked.value);
    await this.host.reset();
    this.host.push();
  }

  /** The collection unless it is missing or deleted: neither takes changes. */
  private async live(id: string): Promise<Collection | null> {
    const collection = await this.host.storage.getCollection(id);
    return collection && collection.deletedAt === undefined ? collection : null;
  }

  private stamped(collection: Collection, changes: Partial<Collection>): Collection {
    return {
      ...collection,
      ...changes,
      updatedAt: changedAt(this.host.now(), collection.updatedAt),
      clock: this.host.tick(),
    };
  }

  async createCollection(
    name: string,
    icon: string = DEFAULT_COLLECTION_ICON,
    color: string = DEFAULT_COLLECTION_COLOR,
  ): Promise<string> {
    return this.create(name, icon, color, false);
  }

  private async create(name: string, icon: string, color: string, localOnly: boolean) {
    const trimmed = name.trim();
    if (trimmed === "") throw new Error(COLLECTION_NAME_REQUIRED);
    const live = await this.host.storage.listCollections();
    const collection: Collection = {
      id: newClipId(),
      name: trimmed,
      icon,
      color,
      order: nextCollectionOrder(live),
      ...(localOnly ? { localOnly: true } : {}),
      updatedAt: this.host.now(),
      clock: this.host.tick(),
    };
    await this.writeCollection(collection);
    return collection.id;
  }

  /** A blank name keeps the old one. */
  async renameCollection(id: string, name: string): Promise<void> {
    const trimmed = name.trim();
    const collection = await this.live(id);
    if (!collection || trimmed === "" || trimmed === collection.name) return;
    await this.writeCollection(this.stamped(collection, { name: trimmed }));
  }

  async updateCollectionAppearance(id: string, icon: string, color: string): Promise<void> {
    const collection = await this.live(id);
    if (!collection || (collection.icon === icon && collection.color === color)) return;
    await this.writeCollection(this.stamped(collection, { icon, color }));
  }

  /** Every live clip of a collection, page by page in id order. */
  private async *members(
    collectionId: string,
    includeExpired: boolean,
  ): AsyncGenerator<Clip[], void, void> {
    // Every id sorts after "", so the first page is in id order too.
    let afterId = "";
    for (;;) {
      const page = await this.host.storage.listClips({
        collectionId,
        includeExpired,
        limit: COLLECTION_PAGE,
        afterId,
      });
      if (page.length === 0) return;
      yield page;
      if (page.length < COLLECTION_PAGE) return;
      afterId = page.at(-1)!.id;
    }
  }

  /** Takes every live clip out, then writes the tombstone; clips in Trash keep their entries. */
  async deleteCollection(id: string): Promise<void> {
    const collection = await this.live(id);
    if (!collection) return;
    const released: Clip[] = [];
    for await (const page of this.members(id, true)) {
      for (const clip of page) {
        const now = this.host.now();
        const out = setMembership(clip, id, false, this.host.tick(), now);
        released.push(applyFieldChange(out, {}, this.host.tick(), now));
      }
    }
    await commitClipChanges(this.host.storage, released);
    await this.writeCollection(this.stamped(collection, { deletedAt: this.host.now() }));
  }

  /** A copy with the next free copy name, the same look and local-only state, and the same clips. */
  async duplicateCollection(id: string): Promise<string | null> {
    const source = await this.live(id);
    if (!source) return null;
    const live = await this.host.storage.listCollections();
    const name = copyName(
      source.name,
      live.map((c) => c.name),
      this.host.nowMs(),
    );
    // Made local-only at once: its clips are marked as they join.
    const copyId = await this.create(name, source.icon, source.color, source.localOnly === true);
    for await (const page of this.members(id, true)) {
      await this.bulkSetCollection(
        page.map((clip) => clip.id),
        copyId,
        true,
      );
    }
    return copyId;
  }

  /**
   * On: marks every live clip of the collection local-only (no outbox rows), then the
   * collection. Off: only the collection; its clips stay local-only.
   */
  async setCollectionLocalOnly(id: string, flag: boolean): Promise<void> {
    const collection = await this.live(id);
    if (!collection) return;
    if ((collection.localOnly === true) === flag) return;
    if (flag) {
      const marked: Clip[] = [];
      for await (const page of this.members(id, true)) {
        for (const clip of page) {
          if (clip.meta.localOnly === true) continue;
          marked.push(
            applyFieldChange(
              clip,
              { meta: { ...clip.meta, localOnly: true } },
              this.host.tick(),
              this.host.now(),
            ),
          );
        }
      }
      await commitClipChanges(this.host.storage, marked);
    }
    const { localOnly: _dropped, ...rest } = collection;
    await this.writeCollection(this.stamped(flag ? { ...rest, localOnly: true } : rest, {}));
  }

  /** Adds or removes one clip; joining a local-only collection marks the clip local-only. */
  async setClipCollection(clipId: string, collectionId: string, member: boolean): Promise<void> {
    const clip = await this.host.storage.getClip(clipId);
    if (!clip || clip.collectionIds.includes(collectionId) === member) return;
    const collection = await this.live(collectionId);
    if (!collection) return;
    const now = this.host.now();
    let next = setMembership(clip, collectionId, member, this.host.tick(), now);
    const meta =
      member && collection.localOnly === true && next.meta.localOnly !== true
        ? { meta: { ...next.meta, localOnly: true } }
        : {};
    next = applyFieldChange(next, meta, this.host.tick(), now);
    await commitClipChanges(this.host.storage, [next]);
    await this.host.publish([clipId], "upsert");
    this.host.push();
  }
}
