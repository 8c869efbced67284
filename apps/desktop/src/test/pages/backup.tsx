// A page for the Chromium tests of the Backup tab over stand-in services: every call is logged,
// and the slow ones (a listing, an import) wait until the test releases them.
import "../../styles/app.css";
import { renderSurface } from "../../shell/renderSurface";
import { BackupTab } from "../../views/backup/BackupTab";
import type { BackupServices } from "../../views/backup/services";

const log: string[] = [];
const waiting = new Map<string, () => void>();
const page = window as unknown as {
  backupLog: string[];
  release(name: string): void;
};
page.backupLog = log;
page.release = (name) => {
  waiting.get(name)?.();
  waiting.delete(name);
};

function held(name: string): Promise<void> {
  return new Promise((resolve) => waiting.set(name, resolve));
}

const result = {
  clips: 1,
  pictures: 0,
  skippedSensitive: 0,
  skippedPictures: 0,
  skippedUnreadable: 0,
  bytes: 500,
};

const services: BackupServices = {
  async exportToFile(onPhase) {
    log.push("export");
    onPhase("preparing");
    return { ...result, path: "/home/user/Downloads/tarno-backup-2026-05-13-12-00-00.tarno" };
  },
  async backupTo() {
    log.push("backup");
    return result;
  },
  async listBackups() {
    log.push("list");
    await held("list");
    return [];
  },
  async restoreFromCloudBackup() {
    throw new Error("not in this page");
  },
  async deleteCloudBackup() {},
  async openImport(file) {
    log.push(`open ${(file as File).name}`);
    return { kind: "legacy", json: "{}", clips: 2, collections: 0 };
  },
  async discardImport() {
    log.push("discard");
  },
  importData(_pending, mode, signal) {
    log.push(`import ${mode}`);
    return new Promise((resolve, reject) => {
      signal.addEventListener("abort", () => {
        log.push("import cancelled");
        reject(new DOMException("Restore cancelled", "AbortError"));
      });
      waiting.set("import", () =>
        resolve({
          imported: 1,
          skipped: 1,
          collections: 0,
          skippedPictures: 0,
          outsideRetention: 0,
        }),
      );
    });
  },
  async recoveryKey() {
    return null;
  },
  async useRecoveryKey() {
    return "already";
  },
  backupPictures: () => true,
  async updateSetting(key, value) {
    log.push(`setting ${key}=${String(value)}`);
  },
  async isDriveConnected() {
    return false;
  },
  cancelDriveSignIn() {
    log.push("cancel sign-in");
  },
  async disconnectDrive() {},
  async revealFile(path) {
    log.push(`reveal ${path}`);
  },
  async copyText() {},
};

function Page() {
  return (
    <main style={{ padding: 24, maxWidth: 760 }}>
      <BackupTab services={services} locale="en-US" />
    </main>
  );
}

renderSurface(Page, "main");
