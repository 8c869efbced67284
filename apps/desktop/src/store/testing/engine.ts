// The engine a clip store runs on in tests and benchmarks: one storage, one blob store, one group
// key, and a device clock of its own for each start (the store moves its counter).
import type { GroupKey } from "@tarno/core/crypto";
import type { ClipRepoEngine } from "../clipRepo";

export function testEngine(
  storage: ClipRepoEngine["storage"],
  blobStore: ClipRepoEngine["blobStore"],
  group: GroupKey,
  clock: ClipRepoEngine["clock"] = { deviceId: "device00000a", counter: 0 },
): () => Promise<ClipRepoEngine> {
  return async () => ({
    storage,
    blobStore,
    group,
    groups: [group],
    clock: { ...clock },
    platform: "linux",
  });
}
