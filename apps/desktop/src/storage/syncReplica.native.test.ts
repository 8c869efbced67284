// The sync replica's apply path on the real encrypted database, through the core's bridge
// harness (a fresh library per device).
import { afterEach } from "vitest";
import { SQL_SYNC_STATEMENTS } from "./rows/syncStatements";
import { SqliteStorage } from "./sqliteStorage";
import { harnessBridge, type HarnessBridge } from "./testing/harnessBridge";
import { describeReplicaSuite } from "./testing/replicaSuite";

const started: HarnessBridge[] = [];

afterEach(() => {
  for (const bridge of started.splice(0)) bridge.close();
});

describeReplicaSuite("SqliteStorage (encrypted database)", async (group, now) => {
  const bridge = harnessBridge();
  started.push(bridge);
  const storage = new SqliteStorage({
    groupKey: () => group,
    now,
    bridge,
    sync: SQL_SYNC_STATEMENTS,
  });
  await storage.init();
  return storage;
});
