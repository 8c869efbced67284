// The backup service as the clip store exposes it: writing and exporting an archive, and opening
// and importing a picked file. Everything it needs of the library comes through `BackupRepo`.
import type { Collection } from "@tarno/core/records";
import type { LamportClock, SettingsRecord } from "@tarno/core/shared";
import type { GroupKey } from "@tarno/core/crypto";
import type { BlobStoreClient } from "../blobs/blobStore";
import type { PageStorage } from "../storage/types";
import type { ArchiveFile } from "./archiveCommands";
import {
  createCloudBackups,
  type CloudBackupEntry,
  type CloudBackupPhase,
  type CloudProvider,
  type CloudRestorePhase,
} from "./cloudBackups";
import { recoveryKey, useRecoveryKey, type RecoveryHost } from "./recoveryAccess";
import { discardImport, importPending, openImport, type PendingImport } from "./importFlow";
import type { LegacyHost } from "./legacyImport";
import type { ImportMode, ImportResult, RestoreStorage } from "./restore";
import {
  exportToFile,
  type BackupResult,
  type BackupSource,
  type ExportPhase,
} from "./writeArchive";

/** What the clip store gives the backup service. */
export interface BackupRepo {
  engine(): {
    storage: PageStorage;
    blobStore: BlobStoreClient;
    groups: GroupKey[];
    clock: { deviceId: string };
  };
  tick(): LamportClock;
  settings(): SettingsRecord;
  commitSettings(record: SettingsRecord): Promise<void>;
  emitSettings(): void;
  clearAll(): Promise<string[]>;
  restore(ids: readonly string[]): Promise<unknown>;
  writeCollection(collection: Collection): Promise<void>;
  /** Reloads the library and Trash views and tells the other windows to reload. */
  refreshAll(): Promise<void>;
  push(): void;
  /** What showing and adopting a recovery key need of the store and the keys. */
  recovery: Omit<RecoveryHost, "group">;
}

export interface BackupAccess {
  exportToFile(options?: { onPhase?: (phase: ExportPhase) => void }): Promise<BackupResult>;
  openImport(file: ArchiveFile, signal?: AbortSignal): Promise<PendingImport>;
  discardImport(pending: PendingImport): Promise<void>;
  importData(pending: PendingImport, mode: ImportMode, signal?: AbortSignal): Promise<ImportResult>;
  backupTo(
    provider: CloudProvider,
    options?: { pictures?: boolean },
    onPhase?: (phase: CloudBackupPhase) => void,
  ): Promise<BackupResult>;
  listBackups(provider: CloudProvider): Promise<CloudBackupEntry[]>;
  deleteCloudBackup(entry: CloudBackupEntry): Promise<void>;
  restoreFromCloudBackup(
    entry: CloudBackupEntry,
    onPhase?: (phase: CloudRestorePhase) => void,
    signal?: AbortSignal,
  ): Promise<ImportResult>;
  /** This computer's recovery key, or null when the user did not confirm it is them. */
  recoveryKey(): Promise<string | null>;
  useRecoveryKey(text: string): Promise<"already" | "adopted">;
}

type PurgeAware = { purgedAmong?(ids: readonly string[]): Promise<string[]> };

function restoreStorage(storage: PageStorage): RestoreStorage {
  const purges = storage as PageStorage & PurgeAware;
  return {
    listClips: (query) => storage.listClips(query),
    getClips: (ids) => storage.getClips(ids),
    listCollections: () => storage.listCollections(),
    commitClipMutations: (clips, outbox) => storage.commitClipMutations(clips, outbox),
    ...(typeof purges.purgedAmong === "function"
      ? { purgedAmong: (ids: readonly string[]) => purges.purgedAmong!(ids) }
      : {}),
  };
}

export function createBackupAccess(repo: BackupRepo): BackupAccess {
  const now = () => new Date().toISOString();
  const host = (): LegacyHost => {
    const engine = repo.engine();
    return {
      storage: restoreStorage(engine.storage),
      groups: () => engine.groups,
      clock: { tick: () => repo.tick() },
      settings: () => repo.settings(),
      commitSettings: (record) => repo.commitSettings(record),
      emitSettings: () => repo.emitSettings(),
      clearAll: () => repo.clearAll(),
      restoreClips: async (ids) => {
        await repo.restore(ids);
      },
      writeCollection: (collection) => repo.writeCollection(collection),
      refresh: () => repo.refreshAll(),
      flushSync: () => repo.push(),
      now,
      blobs: engine.blobStore,
      deviceId: () => engine.clock.deviceId,
    };
  };
  const source = (): BackupSource => {
    const { storage, groups } = repo.engine();
    return {
      listClips: (query) => storage.listClips(query),
      listCollections: () => storage.listCollections(),
      listDevices: () => storage.listDevices(),
      groups: () => groups,
      publicKey: async () =>
        (await storage.listDevices()).find((device) => device.isCurrent)?.publicKey ?? "",
      settings: () => repo.settings(),
      now,
    };
  };
  const cloud = createCloudBackups({
    source,
    restoreHost: host,
    pictures: () => repo.settings().backupPictures !== false,
    settings: () => repo.settings(),
    commitSettings: (record) => repo.commitSettings(record),
    emitSettings: () => repo.emitSettings(),
  });
  const recovery = (): RecoveryHost => ({
    ...repo.recovery,
    group: () => repo.engine().groups[0]!,
  });
  return {
    backupTo: cloud.backupTo,
    listBackups: cloud.listBackups,
    deleteCloudBackup: cloud.deleteCloudBackup,
    restoreFromCloudBackup: cloud.restoreFromCloudBackup,
    recoveryKey: () => recoveryKey(recovery()),
    useRecoveryKey: (text) => useRecoveryKey(recovery(), text),
    exportToFile: (options = {}) =>
      exportToFile(source(), { pictures: repo.settings().backupPictures !== false }, options),
    openImport: (file, signal) => openImport(host(), file, signal),
    discardImport: (pending) => discardImport(pending),
    importData: (pending, mode, signal) => importPending(host(), pending, mode, signal),
  };
}
