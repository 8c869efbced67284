// SQLite storage against the shared suite over an in-process engine, and what only the SQL side
// has: statement shapes, chunking, busy retries and the duplicate lookup's time limit.
import { engineBridge } from "./testing/engineBridge";
import { sqliteHarness } from "./testing/fixtures";
import { describeSqliteStatements } from "./testing/sqliteSuite";
import { describeStorageSuite } from "./testing/storageSuite";

const engine = () => engineBridge();

describeStorageSuite("SqliteStorage (in-process engine)", sqliteHarness(engine));
describeSqliteStatements("SqliteStorage (in-process engine)", engine);
