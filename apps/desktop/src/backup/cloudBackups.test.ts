// Cloud backups against a fake drive and shell: a new backup prunes this computer's oldest only,
// and the listing shows only what this computer's keys open.
import { backupDeviceId } from "@tarno/core/backup";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import { SETTINGS_DEFAULTS, type SettingsRecord } from "@tarno/core/shared";
import { afterEach, describe, expect, it } from "vitest";
import { createCloudBackups, type CloudBackupHost } from "./cloudBackups";
import type { LegacyHost } from "./legacyImport";
import { fakeDrive, storeTokens, type FakeDrive } from "./testing/fakeDrive";

const PUBLIC_KEY = "public-key-of-this-computer";
const ME = backupDeviceId(PUBLIC_KEY);
let drive: FakeDrive;
afterEach(() => drive.restore());

function host(groups: GroupKey[]) {
  const committed: SettingsRecord[] = [];
  const value: CloudBackupHost & { committed: SettingsRecord[] } = {
    committed,
    source: () => ({
      listClips: async () => [],
      listCollections: async () => [],
      listDevices: async () => [{ name: "Desk", isCurrent: true }],
      groups: () => groups,
      publicKey: () => PUBLIC_KEY,
      settings: () => ({}),
      now: () => "2025-05-05T00:00:00.000Z",
    }),
    restoreHost: () => ({}) as LegacyHost,
    pictures: () => true,
    settings: () => SETTINGS_DEFAULTS as SettingsRecord,
    commitSettings: async (record) => {
      committed.push(record);
    },
    emitSettings: () => {},
  };
  return value;
}

function backupFile(id: string, deviceId: string, createdAt: string | null, groupKeyId: string) {
  return {
    id,
    modifiedTime: "2025-01-09T00:00:00.000Z",
    appProperties: {
      tarnoKind: "backup",
      schemaVersion: "3",
      platform: "desktop",
      deviceId,
      groupKeyId,
      deviceName: deviceId === ME ? "Desk" : "Laptop",
      clips: "3",
      collections: "1",
      ...(createdAt ? { createdAt } : {}),
    },
  };
}

describe("backupTo", () => {
  it("uploads a fourth backup and deletes only this computer's oldest", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000);
    const group = generateGroupKey();
    drive.files.push(
      backupFile("mine-1", ME, "2025-01-01T00:00:00.000Z", group.id),
      backupFile("mine-2", ME, null, group.id),
      backupFile("mine-3", ME, "2025-01-03T00:00:00.000Z", group.id),
      backupFile("theirs-0", "0123456789abcdef", "2024-01-01T00:00:00.000Z", group.id),
    );
    drive.shell.handlers.backup_archive_create = () => `${"b".repeat(32)}.tarno`;
    drive.shell.handlers.backup_archive_append_blobs = () => 500;
    drive.shell.handlers.drive_upload_archive = (call) => {
      const { metadata } = call.args as { metadata: { appProperties: Record<string, string> } };
      drive.files.push({ id: "mine-4", appProperties: metadata.appProperties });
      return { status: 200, body: '{"id":"mine-4"}' };
    };
    const phases: string[] = [];
    const service = host([group]);
    const result = await createCloudBackups(service).backupTo("googleDrive", {}, (phase) =>
      phases.push(phase),
    );

    expect(result).toMatchObject({ clips: 0, bytes: 500 });
    expect(phases).toEqual(["connecting", "preparing", "uploading"]);
    expect(drive.files.map((f) => f.id).sort()).toEqual(["mine-2", "mine-3", "mine-4", "theirs-0"]);
    expect(service.committed[0]).toMatchObject({
      googleDriveBackupEnabled: true,
      googleDriveSyncEnabled: false,
    });
    expect(drive.shell.commands().at(-1)).toBe("backup_archive_discard");
  });

  it("refuses iCloud on this platform", async () => {
    drive = fakeDrive();
    drive.shell.handlers.cloudkit_status = () => "unsupported";
    await expect(createCloudBackups(host([])).backupTo("icloud")).rejects.toThrow(
      "iCloud backup is available only on a Mac.",
    );
  });
});

describe("listBackups", () => {
  it("hides a backup under a key this computer lacks until it holds that key", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000);
    const mine = generateGroupKey();
    const theirs = generateGroupKey();
    drive.files.push(
      backupFile("mine", ME, "2025-01-02T00:00:00.000Z", mine.id),
      backupFile("theirs", "0123456789abcdef", "2025-01-03T00:00:00.000Z", theirs.id),
      { id: "old-json", createdTime: "2023-01-01T00:00:00.000Z", appProperties: { deviceId: ME } },
      {
        id: "phone",
        createdTime: "2023-01-01T00:00:00.000Z",
        appProperties: { deviceId: "p", platform: "ios", groupKeyId: mine.id },
      },
    );
    const groups = [mine];
    const service = createCloudBackups(host(groups));
    expect((await service.listBackups("googleDrive")).map((e) => e.id)).toEqual([
      "mine",
      "old-json",
    ]);

    groups.unshift(theirs);
    const entries = await service.listBackups("googleDrive");
    expect(entries).toEqual([
      {
        id: "theirs",
        provider: "googleDrive",
        createdAt: "2025-01-03T00:00:00.000Z",
        deviceName: "Laptop",
        clips: 3,
        collections: 1,
        legacy: false,
        thisDevice: false,
      },
      expect.objectContaining({ id: "mine", thisDevice: true }),
      {
        id: "old-json",
        provider: "googleDrive",
        createdAt: "2023-01-01T00:00:00.000Z",
        deviceName: "This computer",
        clips: null,
        collections: null,
        legacy: true,
        thisDevice: true,
      },
    ]);
  });
});
