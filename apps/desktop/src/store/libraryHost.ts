// What the library's own operations (collections, bulk changes, creation) need from the clip
// store, and the two writers every one of them stores through. Keeping each write in one named
// function gives the search index one place to follow the library.
import type { Clip } from "@tarno/core/clip";
import type { GroupKey } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import type { LamportClock, TextSealer } from "@tarno/core/shared";
import type { BlobStoreClient } from "../blobs/blobStore";
import { outboxBodiesFor } from "../capture/commit";
import type { PageStorage } from "../storage/types";
import type { LibraryChange } from "./libraryChanges";

export interface LibraryHost {
  readonly storage: PageStorage & TextSealer;
  readonly blobStore: BlobStoreClient;
  group(): GroupKey;
  groups(): readonly GroupKey[];
  /** A fresh tick of the device clock. */
  tick(): LamportClock;
  /** The current time as ISO text. */
  now(): string;
  nowMs(): number;
  cachedClip(id: string): Clip | undefined;
  /** Reloads the named clips into the projection and tells the other pages. */
  publish(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
  /** Full refresh, then a "reset" change for the other pages. */
  reset(): Promise<void>;
  /** Asks device sync to send what is pending; nothing while sync is not running. */
  push(): void;
  deviceName(): Promise<string>;
}

/**
 * Stores changed or new clips with the outbox rows of the syncable ones, in one transaction:
 * either every clip and row is written or none is.
 */
export async function commitClipChanges(
  storage: PageStorage,
  clips: readonly Clip[],
): Promise<void> {
  if (clips.length === 0) return;
  await storage.commitClipMutations(clips, clips.flatMap(outboxBodiesFor));
}

/** Stores a collection with its outbox row, in one transaction. */
export async function commitCollectionChange(
  storage: PageStorage,
  collection: Collection,
): Promise<void> {
  await storage.commitCollectionMutation(collection, [
    { kind: "collection", collection: collection as unknown as { id: string } },
  ]);
}
