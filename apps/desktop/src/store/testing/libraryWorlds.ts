// The capture worlds with a look at the outbox by record, for the library's operations: the
// in-memory storage, and the real encrypted database of the bridge harness.
import { memoryWorld, harnessWorld } from "../../capture/testing/worlds";
import type { CaptureWorld } from "../../capture/testing/captureSuite";
import type { MemoryStorage } from "../../storage/memoryStorage";
import { nativeSqlBridge } from "../../storage/sqlBridge";
import type { StorageConfig } from "../../storage/types";

export interface LibraryWorld extends CaptureWorld {
  /** Every queued change as {kind, id}, oldest first. */
  outbox(): Promise<{ kind: string; id: string }[]>;
}

export type LibraryWorldFactory = (config: StorageConfig) => Promise<LibraryWorld>;

export const memoryLibraryWorld: LibraryWorldFactory = async (config) => {
  const world = await memoryWorld(config);
  const storage = world.storage as unknown as MemoryStorage;
  return { ...world, outbox: async () => storage.outboxRecords() };
};

export const harnessLibraryWorld: LibraryWorldFactory = async (config) => {
  const world = await harnessWorld(config);
  const bridge = nativeSqlBridge();
  return {
    ...world,
    outbox: async () =>
      (
        await bridge.select(
          "SELECT kind, COALESCE(clip_id, json_extract(body, '$.collection.id')) AS id " +
            "FROM outbox ORDER BY seq",
          [],
        )
      ).map((row) => ({ kind: String(row.kind), id: String(row.id) })),
  };
};
