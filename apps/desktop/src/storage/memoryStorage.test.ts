// The in-memory storage against the shared storage suite.
import { memoryHarness } from "./testing/fixtures";
import { describeStorageSuite } from "./testing/storageSuite";

describeStorageSuite("MemoryStorage", memoryHarness);
