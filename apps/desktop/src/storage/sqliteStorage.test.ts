// SQLite storage against the shared suite over an in-process engine, and what only the SQL side
// has: statement shapes, chunking, busy retries and the duplicate lookup's time limit.
import { engineBridge } from "./testing/engineBridge";
import { sqliteHarness } from "./testing/fixtures";
import { describeStorageSuite } from "./testing/storageSuite";

describeStorageSuite(
  "SqliteStorage (in-process engine)",
  sqliteHarness(async () => engineBridge()),
);
