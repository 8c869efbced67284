// The backup service as the clip store exposes it: writing and exporting an archive, and opening
// and importing a picked file. Everything it needs of the library comes through `BackupRepo`.
import type { Collection } from "@tarno/core/records";
import type { LamportClock, SettingsRecord } from "@tarno/core/shared";
import type { GroupKey } from "@tarno/core/crypto";
import type { BlobStoreClient } from "../blobs/blobStore";
import type { PageStorage } from "../storage/types";
import type { ArchiveFile } from "./archiveCommands";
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
}

export interface BackupAccess {
  exportToFile(options?: { onPhase?: (phase: ExportPhase) => void }): Promise<BackupResult>;
  openImport(file: ArchiveFile, signal?: AbortSignal): Promise<PendingImport>;
  discardImport(pending: PendingImport): Promise<void>;
  importData(pending: PendingImport, mode: ImportMode, signal?: AbortSignal): Promise<ImportResult>;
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
  return {
    exportToFile: (options = {}) =>
      exportToFile(source(), { pictures: repo.settings().backupPictures !== false }, options),
    openImport: (file, signal) => openImport(host(), file, signal),
    discardImport: (pending) => discardImport(pending),
    importData: (pending, mode, signal) => importPending(host(), pending, mode, signal),
  };
}
