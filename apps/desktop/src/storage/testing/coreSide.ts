// A sync engine over a real core of its own (a bridge harness on a fresh encrypted library), with
// its own device record in place: a side of the two-core tests and benchmarks.
import { deviceIdOf, relayGroupTag, type DeviceIdentity, type GroupKey } from "@tarno/core/crypto";
import { LanBridge, SyncEngine, type SyncEngineOptions } from "@tarno/core/sync";
import { SQL_SYNC_STATEMENTS } from "../rows/syncStatements";
import { SqliteStorage } from "../sqliteStorage";
import { folderSafeIdentity, harnessCore, type HarnessCore } from "./harnessCore";
import { deviceRecord } from "./syncSides";

export interface CoreSide {
  id: string;
  identity: DeviceIdentity;
  core: HarnessCore;
  storage: SqliteStorage;
  engine: SyncEngine;
}

/**
 * `folder` is the discovery folder the sides share; `engine` adds to or replaces the engine's
 * options (callbacks, the relay socket); `schemaMaintenance` as the storage takes it.
 */
export async function coreSide(
  group: GroupKey,
  folder: string,
  engine: Partial<SyncEngineOptions> = {},
  schemaMaintenance?: boolean,
): Promise<CoreSide> {
  const identity = folderSafeIdentity();
  const id = deviceIdOf(identity.publicKey);
  const core = harnessCore(folder);
  const storage = new SqliteStorage({
    groupKey: () => group,
    bridge: core.sql,
    ...(schemaMaintenance === undefined ? {} : { schemaMaintenance }),
    sync: SQL_SYNC_STATEMENTS,
  });
  await storage.init();
  await storage.ensureSyncOrigin(id);
  await storage.upsertDevice(deviceRecord(identity, true));
  return {
    id,
    identity,
    core,
    storage,
    engine: new SyncEngine({
      storage,
      blobStore: core.blobs,
      identity,
      deviceId: id,
      keys: {
        current: () => group,
        lookup: (keyId) => (keyId === group.id ? group : undefined),
        ids: () => [group.id],
      },
      groupTag: () => relayGroupTag(group),
      deviceName: "Tarno linux",
      platform: "linux",
      manager: { reportStatus: () => undefined, reportPeers: () => undefined },
      lanNative: new LanBridge(core.lanPort),
      ...engine,
    }),
  };
}
