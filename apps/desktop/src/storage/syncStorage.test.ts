// Device sync's bookkeeping in memory and in SQLite over the in-process engine.
import { describe } from "vitest";
import { engineBridge } from "./testing/engineBridge";
import {
  describeMemorySyncKey,
  describeSyncStatementShapes,
  describeSyncStorageSuite,
  memorySyncHarness,
  sqliteSyncHarness,
} from "./testing/syncSuite";

describeSyncStorageSuite("MemoryStorage", memorySyncHarness);
describeSyncStorageSuite("SqliteStorage (in-process engine)", sqliteSyncHarness(engineBridge), {
  sql: true,
});
describeSyncStatementShapes();
describe("MemoryStorage", describeMemorySyncKey);
