// The backup service behind the clip store, its script loaded on the first call: no window's first
// frame backs up or restores, and the service carries the archive, cloud drive and import code.
import type { BackupAccess, BackupRepo } from "./backupAccess";

type Method = (...args: never[]) => Promise<unknown>;

/** A `BackupAccess` whose service is made from `repo` on the first call, and kept. */
export function laterBackupAccess(repo: BackupRepo): BackupAccess {
  let made: Promise<BackupAccess> | null = null;
  const service = () => {
    made ??= import("./backupAccess").then(
      (module) => module.createBackupAccess(repo),
      (error: unknown) => {
        // A later call tries the load again.
        made = null;
        throw error;
      },
    );
    return made;
  };
  const later =
    <K extends keyof BackupAccess>(name: K) =>
    (...args: Parameters<BackupAccess[K]>) =>
      service().then((access) => (access[name] as Method)(...(args as never[])));
  return {
    exportToFile: later("exportToFile"),
    openImport: later("openImport"),
    discardImport: later("discardImport"),
    importData: later("importData"),
    backupTo: later("backupTo"),
    listBackups: later("listBackups"),
    deleteCloudBackup: later("deleteCloudBackup"),
    restoreFromCloudBackup: later("restoreFromCloudBackup"),
    recoveryKey: later("recoveryKey"),
    useRecoveryKey: later("useRecoveryKey"),
  } as BackupAccess;
}
