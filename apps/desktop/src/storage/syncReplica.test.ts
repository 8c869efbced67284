// The sync replica over the in-memory storage.
import { MemoryStorage } from "./memoryStorage";
import { describeReplicaSuite } from "./testing/replicaSuite";

describeReplicaSuite("MemoryStorage", async (group, now) => {
  const storage = new MemoryStorage({ groupKey: () => group, now });
  await storage.init();
  return storage;
});
