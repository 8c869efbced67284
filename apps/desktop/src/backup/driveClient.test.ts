// The Drive client against a fake drive: the listing's pages and exact query, deletion, pruning,
// the reply errors and the one retry with a refreshed token.
import { afterEach, describe, expect, it } from "vitest";
import {
  backupsToPrune,
  deleteDriveBackup,
  driveFileMetadata,
  driveHttpError,
  GoogleDriveHttpError,
  listDriveBackups,
  toDriveBackupFile,
  uploadArchiveToDrive,
  type DriveBackupFile,
} from "./driveClient";
import { driveTokenSource } from "./driveSignIn";
import { fakeDrive, storeTokens, type FakeDrive } from "./testing/fakeDrive";

let drive: FakeDrive;
afterEach(() => drive.restore());

const props = (deviceId: string, createdAt: string) => ({
  tarnoKind: "backup",
  schemaVersion: "3",
  platform: "desktop",
  deviceId,
  createdAt,
});

describe("listDriveBackups", () => {
  it("fetches every page of 1,001 backups with the exact query", async () => {
    drive = fakeDrive();
    for (let i = 0; i < 1001; i++) {
      const at = new Date(Date.UTC(2025, 0, 1, 0, 0, i)).toISOString();
      drive.files.push({ id: `f${i}`, appProperties: props("dev", at) });
    }
    const listed = await listDriveBackups("access-1");
    expect(listed).toHaveLength(1001);
    expect(listed[0]!.id).toBe("f1000");
    expect(drive.requests).toHaveLength(2);
    const [first, second] = drive.requests.map((r) => r.url);
    expect(first!.search).toBe(
      "?spaces=appDataFolder&pageSize=1000&orderBy=modifiedTime+desc" +
        "&fields=nextPageToken%2Cfiles%28id%2CcreatedTime%2CmodifiedTime%2CappProperties%29" +
        "&q=trashed+%3D+false+and+appProperties+has+%7B+key%3D%27tarnoKind%27+and+value%3D%27backup%27+%7D",
    );
    expect(second!.search).toBe(`${first!.search}&pageToken=1000`);
  });

  it("fails with the lookup message and status", async () => {
    drive = fakeDrive();
    const failure = listDriveBackups("expired");
    await expect(failure).rejects.toBeInstanceOf(GoogleDriveHttpError);
    await expect(failure).rejects.toMatchObject({
      message: "Google Drive backup lookup failed: 401",
      status: 401,
    });
  });
});

describe("files", () => {
  it("falls back to the file times for a missing createdAt, and maps the numbers", () => {
    expect(
      toDriveBackupFile({
        id: "a",
        modifiedTime: "2025-02-01T00:00:00.000Z",
        createdTime: "2025-01-01T00:00:00.000Z",
        appProperties: { deviceId: "d", schemaVersion: "2", clips: "4", collections: "" },
      }),
    ).toEqual({
      id: "a",
      deviceId: "d",
      createdAt: "2025-02-01T00:00:00.000Z",
      clips: 4,
      legacy: false,
    });
    expect(toDriveBackupFile({ id: "b", createdTime: "2024-01-01T00:00:00.000Z" })).toMatchObject({
      createdAt: "2024-01-01T00:00:00.000Z",
      legacy: true,
    });
    expect(toDriveBackupFile({ id: "c" }).createdAt).toBe("1970-01-01T00:00:00.000Z");
  });

  it("names and labels an upload with text properties", () => {
    expect(
      driveFileMetadata({
        deviceId: "ab/cd",
        createdAt: "2025-03-07T09:05:41.000Z",
        clips: 2,
        collections: 0,
      }),
    ).toEqual({
      name: "tarno-desktop-backup-v3-ab_cd-2025-03-07T09_05_41_000Z.tarno",
      mimeType: "application/vnd.tarno.backup-archive",
      parents: ["appDataFolder"],
      appProperties: {
        tarnoKind: "backup",
        schemaVersion: "3",
        platform: "desktop",
        deviceId: "ab/cd",
        createdAt: "2025-03-07T09:05:41.000Z",
        deviceName: "",
        groupKeyId: "",
        clips: "2",
        collections: "0",
        skippedSensitive: "0",
      },
    });
  });

  it("prunes this device's oldest beyond three, sorted by the file times where createdAt is missing", () => {
    const file = (id: string, deviceId: string, createdAt: string, legacy = false) =>
      ({ id, deviceId, createdAt, legacy }) as DriveBackupFile;
    const files = [
      file("mine-1", "me", "2025-01-01"),
      file("mine-4", "me", "2025-01-04"),
      file("other-0", "them", "2024-01-01"),
      file("mine-3", "me", "2025-01-03"),
      file("old-json", "me", "2023-01-01", true),
      toDriveBackupFile({
        id: "mine-2",
        modifiedTime: "2025-01-02",
        appProperties: { deviceId: "me", schemaVersion: "3" },
      }),
    ];
    expect(backupsToPrune(files, "me", 3).map((f) => f.id)).toEqual(["mine-1"]);
    expect(backupsToPrune(files.slice(0, 3), "me", 3)).toEqual([]);
  });
});

describe("deleteDriveBackup", () => {
  it("deletes a file, percent-encoding its id, and counts a missing one as done", async () => {
    drive = fakeDrive();
    drive.files.push({ id: "a/b" });
    await deleteDriveBackup("access-1", "a/b");
    expect(drive.requests[0]!.url.pathname).toBe("/drive/v3/files/a%2Fb");
    expect(drive.files).toEqual([]);
    await expect(deleteDriveBackup("access-1", "a/b")).resolves.toBeUndefined();
    await expect(deleteDriveBackup("nope", "a/b")).rejects.toThrow(
      "Google Drive backup cleanup failed: 401",
    );
  });
});

describe("driveHttpError", () => {
  it.each([
    [
      '{"error":{"message":"File not found: x."}}',
      "The download failed (404: File not found: x.).",
    ],
    ["<html>", "The download failed (404)."],
    ["", "The download failed (404)."],
    ['{"error":"text"}', "The download failed (404)."],
  ])("words the body %j", (body, message) => {
    const error = driveHttpError("The download", 404, body);
    expect(error).toMatchObject({ name: "GoogleDriveHttpError", status: 404, message });
  });
});

describe("withDriveToken through an upload", () => {
  const archive = { name: `${"a".repeat(32)}.tarno`, size: 10 };
  const description = {
    deviceId: "dev",
    createdAt: "2025-01-01T00:00:00.000Z",
    clips: 1,
    collections: 0,
  };

  function uploads(statuses: number[]) {
    drive.shell.handlers.drive_upload_archive = () => {
      const status = statuses.shift()!;
      return status === 200
        ? { status, body: '{"id":"new-file"}' }
        : { status, body: '{"error":{"message":"Invalid Credentials"}}' };
    };
  }

  it("refreshes once after a 401 and retries with the new token", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000);
    drive.nextAccess.push("access-2");
    uploads([401, 200]);
    await expect(uploadArchiveToDrive(driveTokenSource, archive, description)).resolves.toEqual({
      ...description,
      id: "new-file",
      platform: "desktop",
      legacy: false,
    });
    const tokens = drive.shell.calls
      .filter((c) => c.command === "drive_upload_archive")
      .map((c) => (c.args as { accessToken: string }).accessToken);
    expect(tokens).toEqual(["access-1", "access-2"]);
    expect(drive.requests.filter((r) => r.url.href.endsWith("/token"))).toHaveLength(1);
  });

  it("shows a second 401", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000);
    drive.nextAccess.push("access-2");
    uploads([401, 401, 200]);
    await expect(
      uploadArchiveToDrive(driveTokenSource, archive, description),
    ).rejects.toMatchObject({
      status: 401,
      message: "The Google Drive upload failed (401: Invalid Credentials).",
    });
    expect(drive.shell.commands().filter((c) => c === "drive_upload_archive")).toHaveLength(2);
  });

  it("passes the 401 on when no new token comes", async () => {
    drive = fakeDrive();
    storeTokens(drive, "access-1", 3_600_000, false);
    uploads([401, 200]);
    await expect(
      uploadArchiveToDrive(driveTokenSource, archive, description),
    ).rejects.toMatchObject({
      status: 401,
    });
  });
});
