// What every part of the clip store works on: the page's storage, blob store, keys and clock,
// and the settings record as the store holds it.
import type { GroupKey } from "@tarno/core/crypto";
import type { FullSettingsRecord, TextSealer } from "@tarno/core/shared";
import type { BlobStoreClient } from "../blobs/blobStore";
import type { PageStorage } from "../storage/types";

/** The services a store works on, obtained once per page. */
export interface ClipRepoEngine {
  storage: PageStorage & TextSealer;
  blobStore: BlobStoreClient;
  group: GroupKey;
  groups: GroupKey[];
  clock: { deviceId: string; counter: number };
  platform: "macos" | "windows" | "linux";
}

export type Settings = FullSettingsRecord & Record<string, unknown>;

export type Listener = () => void;
