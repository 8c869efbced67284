// Device sync's bookkeeping on the real encrypted database, through the core's bridge harness (a
// fresh library per test): the same scenarios as in memory, and the batch that fails part-way.
import { afterEach } from "vitest";
import { harnessBridge, type HarnessBridge } from "./testing/harnessBridge";
import { describeSyncStorageSuite, sqliteSyncHarness } from "./testing/syncSuite";

const started: HarnessBridge[] = [];
const native = async () => {
  const bridge = harnessBridge();
  started.push(bridge);
  return bridge;
};

afterEach(() => {
  for (const bridge of started.splice(0)) bridge.close();
});

describeSyncStorageSuite("SqliteStorage (encrypted database)", sqliteSyncHarness(native), {
  sql: true,
});
