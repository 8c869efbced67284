// What the Backup tab calls: the clip store's backup operations, the drive's sign-in functions and
// the core's reveal and copy. The hosted tab uses the page's own; tests hand in stand-ins.
import type { ArchiveFile } from "../../backup/archiveCommands";
import type {
  CloudBackupEntry,
  CloudBackupPhase,
  CloudProvider,
  CloudRestorePhase,
} from "../../backup/cloudBackups";
import type { PendingImport } from "../../backup/importFlow";
import type { ImportMode, ImportResult } from "../../backup/restore";
import type { BackupResult, ExportPhase } from "../../backup/writeArchive";

export interface BackupServices {
  exportToFile(onPhase: (phase: ExportPhase) => void): Promise<BackupResult>;
  backupTo(
    provider: CloudProvider,
    onPhase: (phase: CloudBackupPhase) => void,
  ): Promise<BackupResult>;
  listBackups(provider: CloudProvider): Promise<CloudBackupEntry[]>;
  restoreFromCloudBackup(
    entry: CloudBackupEntry,
    onPhase: (phase: CloudRestorePhase) => void,
  ): Promise<ImportResult>;
  deleteCloudBackup(entry: CloudBackupEntry): Promise<void>;
  openImport(file: ArchiveFile): Promise<PendingImport>;
  discardImport(pending: PendingImport): Promise<void>;
  importData(pending: PendingImport, mode: ImportMode, signal: AbortSignal): Promise<ImportResult>;
  recoveryKey(): Promise<string | null>;
  useRecoveryKey(text: string): Promise<"already" | "adopted">;
  backupPictures(): boolean;
  updateSetting(key: string, value: unknown): Promise<void>;
  isDriveConnected(): Promise<boolean>;
  cancelDriveSignIn(): void;
  disconnectDrive(revoke: boolean): Promise<void>;
  revealFile(path: string): Promise<unknown>;
  copyText(text: string): Promise<unknown>;
}
