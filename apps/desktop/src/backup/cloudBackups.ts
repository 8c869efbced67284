// Cloud backups: a new snapshot uploaded to the drive with this computer's three newest kept, the
// backups this computer can open listed, one deleted, and one restored by merging it.
import { backupDeviceId, isBackupArchive, THIS_COMPUTER } from "@tarno/core/backup";
import type { GroupKey } from "@tarno/core/crypto";
import type { SettingsRecord } from "@tarno/core/shared";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import {
  discardStagedArchive,
  restoreCancelled,
  stagedArchiveSource,
  type StagedArchive,
} from "./archiveCommands";
import {
  backupsToPrune,
  deleteDriveBackup,
  downloadArchiveFromDrive,
  listDriveBackups,
  uploadArchiveToDrive,
  withDriveToken,
  type DriveBackupFile,
} from "./driveClient";
import { driveTokenSource, ensureDriveConnected } from "./driveSignIn";
import { legacyText } from "./importFlow";
import { importLegacy, type LegacyHost } from "./legacyImport";
import { openDesktopArchive, restoreArchive, type ImportResult } from "./restore";
import { writeArchive, type BackupResult, type BackupSource } from "./writeArchive";

export type CloudProvider = "googleDrive" | "icloud";
export type CloudBackupPhase = "connecting" | "preparing" | "uploading";
export type CloudRestorePhase = "downloading" | "restoring";

export const BACKUPS_KEPT = 3;
export const ICLOUD_ONLY_ON_MAC = "iCloud backup is available only on a Mac.";
export const ANOTHER_COMPUTER = "Another computer";
export const OLDER_BACKUP = "Older backup";
/** The iCloud container the core's commands name; inert on this platform. */
export const ICLOUD_CONTAINER = "iCloud.com.tarno.desktop";

export interface CloudBackupEntry {
  id: string;
  provider: CloudProvider;
  createdAt: string;
  deviceName: string;
  clips: number | null;
  collections: number | null;
  legacy: boolean;
  thisDevice: boolean;
}

/** What the cloud operations need of the library. */
export interface CloudBackupHost {
  source(): BackupSource;
  restoreHost(): LegacyHost;
  pictures(): boolean;
  settings(): SettingsRecord;
  commitSettings(record: SettingsRecord): Promise<void>;
  emitSettings(): void;
}

const quiet = { announce: false };

function icloudCall(
  command: "cloudkit_list" | "cloudkit_delete" | "cloudkit_fetch_archive",
  args: Record<string, unknown>,
) {
  return invokeNative<unknown>(
    command,
    { container: ICLOUD_CONTAINER, ...args },
    NO_PREVIEW,
    quiet,
  );
}

async function listProvider(provider: CloudProvider): Promise<DriveBackupFile[]> {
  if (provider === "icloud") {
    await icloudCall("cloudkit_list", {});
    return [];
  }
  await ensureDriveConnected();
  return withDriveToken(driveTokenSource, listDriveBackups);
}

async function deleteFromProvider(provider: CloudProvider, id: string): Promise<void> {
  if (provider === "icloud") {
    await icloudCall("cloudkit_delete", { recordName: id });
    return;
  }
  await ensureDriveConnected();
  await withDriveToken(driveTokenSource, (token) => deleteDriveBackup(token, id));
}

export function createCloudBackups(host: CloudBackupHost) {
  const deviceId = async () => backupDeviceId(await host.source().publicKey());

  /** Deletes this device's backups beyond its newest three; stops at the first failure. */
  async function prune(provider: CloudProvider, device: string, uploaded: DriveBackupFile) {
    const files = await listProvider(provider);
    if (!files.some((file) => file.id === uploaded.id)) files.push(uploaded);
    for (const file of backupsToPrune(files, device, BACKUPS_KEPT)) {
      await deleteFromProvider(provider, file.id);
    }
  }

  async function enableBackupSetting(patch: Record<string, unknown>): Promise<void> {
    const record = host.settings();
    if (!record) return;
    await host.commitSettings({ ...record, ...patch });
    host.emitSettings();
  }

  async function backupTo(
    provider: CloudProvider,
    options: { pictures?: boolean } = {},
    onPhase?: (phase: CloudBackupPhase) => void,
  ): Promise<BackupResult> {
    onPhase?.("connecting");
    if (provider === "icloud") {
      // This platform's core answers "unsupported"; iCloud lives only on a Mac.
      await invokeNative("cloudkit_status", { container: ICLOUD_CONTAINER }, NO_PREVIEW, quiet);
      throw new Error(ICLOUD_ONLY_ON_MAC);
    }
    await ensureDriveConnected();
    onPhase?.("preparing");
    const written = await writeArchive(host.source(), {
      pictures: options.pictures ?? host.pictures(),
    });
    try {
      onPhase?.("uploading");
      const { header } = written;
      const uploaded = await uploadArchiveToDrive(driveTokenSource, written.archive, {
        deviceId: header.deviceId,
        createdAt: header.createdAt,
        deviceName: header.deviceName,
        groupKeyId: header.groupKeyId,
        clips: header.clips,
        collections: header.collections,
        skippedSensitive: header.skippedSensitive,
      });
      try {
        await prune(provider, header.deviceId, uploaded);
      } catch {
        // The upload stands; the next backup prunes again.
      }
      await enableBackupSetting({ googleDriveBackupEnabled: true, googleDriveSyncEnabled: false });
      return written.result;
    } finally {
      await discardStagedArchive(written.archive.name);
    }
  }

  async function listBackups(provider: CloudProvider): Promise<CloudBackupEntry[]> {
    const source = host.source();
    const keyIds = new Set(source.groups().map((group: GroupKey) => group.id));
    const device = await deviceId();
    const entries: CloudBackupEntry[] = [];
    for (const file of await listProvider(provider)) {
      const thisDevice = file.deviceId === device;
      if (file.platform === "desktop") {
        if (!file.groupKeyId || !keyIds.has(file.groupKeyId)) continue;
        entries.push({
          id: file.id,
          provider,
          createdAt: file.createdAt,
          deviceName: file.deviceName ?? ANOTHER_COMPUTER,
          clips: file.clips ?? null,
          collections: file.collections ?? null,
          legacy: false,
          thisDevice,
        });
      } else if (!file.groupKeyId) {
        entries.push({
          id: file.id,
          provider,
          createdAt: file.createdAt,
          deviceName: thisDevice ? THIS_COMPUTER : OLDER_BACKUP,
          clips: null,
          collections: null,
          legacy: true,
          thisDevice,
        });
      }
    }
    return entries.sort((a, b) =>
      a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0,
    );
  }

  async function deleteCloudBackup(entry: CloudBackupEntry): Promise<void> {
    await deleteFromProvider(entry.provider, entry.id);
  }

  async function download(entry: CloudBackupEntry): Promise<StagedArchive> {
    if (entry.provider === "icloud") {
      const answer = await icloudCall("cloudkit_fetch_archive", { recordName: entry.id });
      if (!answer) throw new Error("That backup is no longer in iCloud.");
      return answer as StagedArchive;
    }
    return downloadArchiveFromDrive(driveTokenSource, entry.id);
  }

  /** Adds what the library lacks from one cloud backup; never overwrites or removes. */
  async function restoreFromCloudBackup(
    entry: CloudBackupEntry,
    onPhase?: (phase: CloudRestorePhase) => void,
    signal?: AbortSignal,
  ): Promise<ImportResult> {
    onPhase?.("downloading");
    const staged = await download(entry);
    try {
      if (signal?.aborted) throw restoreCancelled();
      onPhase?.("restoring");
      const source = stagedArchiveSource(staged);
      const restoreHost = host.restoreHost();
      const magic = await source.read(0, Math.min(8, staged.size));
      if (isBackupArchive(magic)) {
        const opened = await openDesktopArchive(source, restoreHost.groups());
        return await restoreArchive(restoreHost, staged, opened, "merge", signal);
      }
      return await importLegacy(restoreHost, await legacyText(staged), "merge", signal);
    } finally {
      await discardStagedArchive(staged.name);
    }
  }

  return {
    backupTo,
    prune,
    enableBackupSetting,
    listBackups,
    deleteCloudBackup,
    restoreFromCloudBackup,
  };
}

export type CloudBackups = ReturnType<typeof createCloudBackups>;
