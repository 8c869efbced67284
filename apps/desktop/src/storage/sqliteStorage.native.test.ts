// SQLite storage against the real encrypted database: the same behaviour suite, through the native
// core's bridge harness (a fresh library per test).
import { afterEach } from "vitest";
import { harnessBridge, type HarnessBridge } from "./testing/harnessBridge";
import { sqliteHarness } from "./testing/fixtures";
import { describeSqliteStatements } from "./testing/sqliteSuite";
import { describeStorageSuite } from "./testing/storageSuite";

const started: HarnessBridge[] = [];
const native = async () => {
  const bridge = harnessBridge();
  started.push(bridge);
  return bridge;
};

afterEach(() => {
  for (const bridge of started.splice(0)) bridge.close();
});

describeStorageSuite("SqliteStorage (encrypted database)", sqliteHarness(native));
describeSqliteStatements("SqliteStorage (encrypted database)", native);
