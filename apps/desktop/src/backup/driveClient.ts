// The cloud drive's client in the pages: listing and deleting backup files over the Drive's REST
// interface, the retry after an expired token, and the core's upload and download of archives,
// whose bytes never pass through the pages.
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import type { StagedArchive } from "./archiveCommands";
import { driveConfig } from "./driveConfig";

export const BACKUP_MIME_TYPE = "application/vnd.tarno.backup-archive";
export const DRIVE_NOT_CONNECTED = "Google Drive is not connected.";
const EPOCH = new Date(0).toISOString();

/** A failed Drive request, with its HTTP status. */
export class GoogleDriveHttpError extends Error {
  override name = "GoogleDriveHttpError";
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
  }
}

/** Where the Drive client gets its access tokens. */
export interface DriveTokenSource {
  token(): Promise<string | null>;
  /** Marks that access token as expired, so the next `token` refreshes. */
  invalidate(accessToken: string): Promise<void>;
}

export interface DriveBackupFile {
  id: string;
  platform?: string;
  deviceId: string;
  deviceName?: string;
  groupKeyId?: string;
  clips?: number;
  collections?: number;
  skippedSensitive?: number;
  createdAt: string;
  legacy: boolean;
}

/** What is said of an uploaded archive. */
export interface DriveBackupDescription {
  deviceId: string;
  createdAt: string;
  deviceName?: string;
  groupKeyId?: string;
  clips: number;
  collections: number;
  skippedSensitive?: number;
}

interface DriveFile {
  id?: unknown;
  createdTime?: unknown;
  modifiedTime?: unknown;
  appProperties?: Record<string, unknown>;
}

/** Runs a Drive call with an access token, once more with a fresh one after a 401. */
export async function withDriveToken<T>(
  source: DriveTokenSource,
  call: (accessToken: string) => Promise<T>,
): Promise<T> {
  const first = await source.token();
  if (!first) throw new Error(DRIVE_NOT_CONNECTED);
  try {
    return await call(first);
  } catch (error) {
    if (!(error instanceof GoogleDriveHttpError) || error.status !== 401) throw error;
    await source.invalidate(first);
    const second = await source.token();
    if (!second || second === first) throw error;
    return call(second);
  }
}

const SAFE_NAME = /[^A-Za-z0-9_-]/g;

/** The metadata an uploaded archive carries on the Drive; every property is text. */
export function driveFileMetadata(description: DriveBackupDescription) {
  const { deviceId, createdAt } = description;
  return {
    name: `tarno-desktop-backup-v3-${deviceId.replace(SAFE_NAME, "_")}-${createdAt.replace(SAFE_NAME, "_")}.tarno`,
    mimeType: BACKUP_MIME_TYPE,
    parents: ["appDataFolder"],
    appProperties: {
      tarnoKind: "backup",
      schemaVersion: "3",
      platform: "desktop",
      deviceId,
      createdAt,
      deviceName: description.deviceName ?? "",
      groupKeyId: description.groupKeyId ?? "",
      clips: String(description.clips),
      collections: String(description.collections),
      skippedSensitive: String(description.skippedSensitive ?? 0),
    },
  };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function count(value: unknown): number | undefined {
  const raw = text(value);
  if (raw === "") return undefined;
  const number = Number(raw);
  return Number.isFinite(number) ? number : undefined;
}

/** One listed file as a backup; absent properties fall back as the listing allows. */
export function toDriveBackupFile(file: DriveFile): DriveBackupFile {
  const props = file.appProperties ?? {};
  const entry: DriveBackupFile = {
    id: text(file.id),
    deviceId: text(props.deviceId),
    createdAt: text(props.createdAt) || text(file.modifiedTime) || text(file.createdTime) || EPOCH,
    legacy: props.schemaVersion !== "2" && props.schemaVersion !== "3",
  };
  for (const key of ["platform", "deviceName", "groupKeyId"] as const) {
    const value = text(props[key]);
    if (value !== "") entry[key] = value;
  }
  for (const key of ["clips", "collections", "skippedSensitive"] as const) {
    const value = count(props[key]);
    if (value !== undefined) entry[key] = value;
  }
  return entry;
}

const byNewest = (a: { createdAt: string }, b: { createdAt: string }) =>
  a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;

const LIST_QUERY = "trashed = false and appProperties has { key='tarnoKind' and value='backup' }";

/** Every backup file of the application-data space, newest first. */
export async function listDriveBackups(accessToken: string): Promise<DriveBackupFile[]> {
  const files: DriveFile[] = [];
  let pageToken: string | undefined;
  do {
    const query = new URLSearchParams([
      ["spaces", "appDataFolder"],
      ["pageSize", "1000"],
      ["orderBy", "modifiedTime desc"],
      ["fields", "nextPageToken,files(id,createdTime,modifiedTime,appProperties)"],
      ["q", LIST_QUERY],
    ]);
    if (pageToken !== undefined) query.append("pageToken", pageToken);
    const response = await fetch(`${driveConfig().apiUrl}/drive/v3/files?${query}`, {
      headers: { Authorization: `Bearer ${accessToken}` },
    });
    if (!response.ok) {
      throw new GoogleDriveHttpError(
        `Google Drive backup lookup failed: ${response.status}`,
        response.status,
      );
    }
    const page = (await response.json()) as { files?: DriveFile[]; nextPageToken?: unknown };
    files.push(...(Array.isArray(page.files) ? page.files : []));
    pageToken =
      typeof page.nextPageToken === "string" && page.nextPageToken !== ""
        ? page.nextPageToken
        : undefined;
  } while (pageToken !== undefined);
  return files.map(toDriveBackupFile).sort(byNewest);
}

/** Deletes one backup file; one already gone counts as deleted. */
export async function deleteDriveBackup(accessToken: string, fileId: string): Promise<void> {
  const response = await fetch(
    `${driveConfig().apiUrl}/drive/v3/files/${encodeURIComponent(fileId)}`,
    { method: "DELETE", headers: { Authorization: `Bearer ${accessToken}` } },
  );
  if (response.ok || response.status === 404) return;
  throw new GoogleDriveHttpError(
    `Google Drive backup cleanup failed: ${response.status}`,
    response.status,
  );
}

/** This device's archive backups beyond its `keep` newest. */
export function backupsToPrune(
  files: readonly DriveBackupFile[],
  deviceId: string,
  keep: number,
): DriveBackupFile[] {
  return files
    .filter((file) => !file.legacy && file.deviceId === deviceId)
    .sort(byNewest)
    .slice(keep);
}

/** The error of a core reply that carried an HTTP failure, with the Drive's own message. */
export function driveHttpError(label: string, status: number, body: string): GoogleDriveHttpError {
  let detail = "";
  try {
    const parsed = JSON.parse(body) as { error?: { message?: unknown } } | null;
    if (typeof parsed?.error?.message === "string") detail = parsed.error.message;
  } catch {
    // Not the Drive's JSON: the status says enough.
  }
  return new GoogleDriveHttpError(
    `${label} failed (${status}${detail ? `: ${detail}` : ""}).`,
    status,
  );
}

// The views word these failures themselves; the window's native notice stays quiet.
const quiet = { announce: false };

/** Uploads a staged archive and answers its description as a listed backup. */
export async function uploadArchiveToDrive(
  source: DriveTokenSource,
  archive: StagedArchive,
  description: DriveBackupDescription,
): Promise<DriveBackupFile> {
  const metadata = driveFileMetadata(description);
  const id = await withDriveToken(source, async (accessToken) => {
    const reply = await invokeNative<{ status: number; body: string }>(
      "drive_upload_archive",
      { name: archive.name, accessToken, metadata, contentType: BACKUP_MIME_TYPE },
      NO_PREVIEW,
      quiet,
    );
    if (reply.status < 200 || reply.status > 299) {
      throw driveHttpError("The Google Drive upload", reply.status, reply.body ?? "");
    }
    const created = JSON.parse(reply.body) as { id?: unknown };
    return text(created.id);
  });
  return { ...description, id, platform: "desktop", legacy: false };
}

/** Downloads a backup file into a staged archive the caller owns and must discard. */
export function downloadArchiveFromDrive(
  source: DriveTokenSource,
  fileId: string,
): Promise<StagedArchive> {
  return withDriveToken(source, async (accessToken) => {
    const reply = await invokeNative<{
      archive: StagedArchive | null;
      status: number;
      body: string | null;
    }>("drive_download_archive", { fileId, accessToken }, NO_PREVIEW, quiet);
    if (!reply.archive) {
      throw driveHttpError("The Google Drive download", reply.status, reply.body ?? "");
    }
    return reply.archive;
  });
}
