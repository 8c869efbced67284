// The clip store's backup service is made on its first call, once, and every call reaches it with
// its arguments and answers with its answer.
import { describe, expect, it, vi } from "vitest";
import type { BackupAccess, BackupRepo } from "./backupAccess";
import { laterBackupAccess } from "./laterBackupAccess";

const calls: [string, unknown[]][] = [];
const made = vi.hoisted(() => ({ count: 0 }));

vi.mock("./backupAccess", () => ({
  createBackupAccess: () => {
    made.count += 1;
    const names = ["exportToFile", "openImport", "discardImport", "importData", "backupTo"];
    names.push("listBackups", "deleteCloudBackup", "restoreFromCloudBackup");
    names.push("recoveryKey", "useRecoveryKey");
    return Object.fromEntries(
      names.map((name) => [
        name,
        async (...args: unknown[]) => {
          calls.push([name, args]);
          return `${name} done`;
        },
      ]),
    );
  },
}));

const METHODS: [keyof BackupAccess, unknown[]][] = [
  ["exportToFile", [{ onPhase: () => {} }]],
  ["openImport", [{ name: "backup.tarno" }, undefined]],
  ["discardImport", [{ id: "p1" }]],
  ["importData", [{ id: "p1" }, "merge", undefined]],
  ["backupTo", ["google-drive", { pictures: false }, undefined]],
  ["listBackups", ["google-drive"]],
  ["deleteCloudBackup", [{ id: "b1" }]],
  ["restoreFromCloudBackup", [{ id: "b1" }, undefined, undefined]],
  ["recoveryKey", []],
  ["useRecoveryKey", ["key text"]],
];

describe("the backup service made on first use", () => {
  it("is made on the first call, once, and forwards every call", async () => {
    const access = laterBackupAccess({} as BackupRepo);
    expect(made.count).toBe(0);
    for (const [name, args] of METHODS) {
      const method = access[name] as (...args: unknown[]) => Promise<unknown>;
      await expect(method(...args)).resolves.toBe(`${name} done`);
    }
    expect(made.count).toBe(1);
    expect(calls).toEqual(METHODS);
  });
});
