// Puts the Backup tab into the settings view, over the page's clip store and the drive's sign-in.
import { isDesktopHost } from "../../bridge";
import { cancelDriveSignIn, disconnectDrive, isDriveConnected } from "../../backup/driveSignIn";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { pageClipRepo } from "../../store/pageStore";
import { provideSettingsTab } from "../main/SettingsHost";
import { BackupTab } from "./BackupTab";
import type { BackupServices } from "./services";

const NOT_STARTED = "The clip store has not started yet.";

function repo() {
  const current = pageClipRepo();
  if (!current) throw new Error(NOT_STARTED);
  return current;
}

const quiet = { announce: false };

const services: BackupServices = {
  exportToFile: (onPhase) => repo().backup.exportToFile({ onPhase }),
  backupTo: (provider, onPhase) => repo().backup.backupTo(provider, {}, onPhase),
  listBackups: (provider) => repo().backup.listBackups(provider),
  restoreFromCloudBackup: (entry, onPhase) => repo().backup.restoreFromCloudBackup(entry, onPhase),
  deleteCloudBackup: (entry) => repo().backup.deleteCloudBackup(entry),
  openImport: (file) => repo().backup.openImport(file),
  discardImport: (pending) => repo().backup.discardImport(pending),
  importData: (pending, mode, signal) => repo().backup.importData(pending, mode, signal),
  recoveryKey: () => repo().recoveryKey(),
  useRecoveryKey: (text) => repo().useRecoveryKey(text),
  backupPictures: () => pageClipRepo()?.getSettingsSnapshot().backupPictures !== false,
  updateSetting: (key, value) => repo().updateSetting(key as never, value as never),
  isDriveConnected: () => (isDesktopHost() ? isDriveConnected() : Promise.resolve(false)),
  cancelDriveSignIn: () => cancelDriveSignIn(),
  disconnectDrive: (revoke) => disconnectDrive(revoke),
  revealFile: (path) => invokeNative("reveal_file", { path }, NO_PREVIEW, quiet),
  copyText: (text) => invokeNative("copy_text", { text, html: null }, NO_PREVIEW, quiet),
};

provideSettingsTab("Backup", () => <BackupTab services={services} />);
