// A picked file from its first bytes to an import: archives are staged in the core and opened,
// older JSON backups read whole and checked; a pending import is used once and then discarded.
import { isBackupArchive, type OpenedArchive } from "@tarno/core/backup";
import {
  discardStagedArchive,
  importArchiveFile,
  stagedArchiveSource,
  type ArchiveFile,
  type StagedArchive,
} from "./archiveCommands";
import {
  importLegacy,
  legacyPayload,
  MAX_LEGACY_BYTES,
  NOT_A_BACKUP,
  type LegacyHost,
} from "./legacyImport";
import {
  openDesktopArchive,
  restoreArchive,
  runImport,
  type ImportMode,
  type ImportResult,
} from "./restore";

export const NOT_OPENABLE = "This backup is not one Tarno can open.";

export type PendingImport =
  | {
      kind: "archive";
      archive: StagedArchive;
      opened: OpenedArchive;
      clips: number;
      collections: number;
    }
  | { kind: "legacy"; json: string; clips: number; collections: number };

async function bytesOf(file: ArchiveFile, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await file.slice(start, end).arrayBuffer());
}

export async function openImport(
  host: LegacyHost,
  file: ArchiveFile,
  signal?: AbortSignal,
): Promise<PendingImport> {
  if (isBackupArchive(await bytesOf(file, 0, 8))) {
    const archive = await importArchiveFile(file, signal);
    try {
      const opened = await openDesktopArchive(stagedArchiveSource(archive), host.groups());
      return {
        kind: "archive",
        archive,
        opened,
        clips: opened.manifest.clips.length,
        collections: opened.manifest.collections.length,
      };
    } catch (error) {
      await discardStagedArchive(archive.name);
      throw error;
    }
  }
  if (file.size > MAX_LEGACY_BYTES) throw new Error(NOT_A_BACKUP);
  const json = new TextDecoder().decode(await bytesOf(file, 0, file.size));
  const payload = legacyPayload(json, host.groups()[0]!);
  return {
    kind: "legacy",
    json,
    clips: payload.clips.length,
    collections: payload.collections.length,
  };
}

/** A staged file that is not an archive, as text (a cloud download of an older backup). */
export async function legacyText(staged: StagedArchive): Promise<string> {
  if (staged.size > MAX_LEGACY_BYTES) throw new Error(NOT_OPENABLE);
  return new TextDecoder().decode(await stagedArchiveSource(staged).read(0, staged.size));
}

export async function discardImport(pending: PendingImport): Promise<void> {
  if (pending.kind === "archive") await discardStagedArchive(pending.archive.name);
}

/** Runs the import of a pending file once; a failed replace is put back. */
export async function importPending(
  host: LegacyHost,
  pending: PendingImport,
  mode: ImportMode,
  signal?: AbortSignal,
): Promise<ImportResult> {
  try {
    return await runImport(
      host,
      (record) =>
        pending.kind === "archive"
          ? restoreArchive(host, pending.archive, pending.opened, mode, signal, record)
          : importLegacy(host, pending.json, mode, signal, record),
      mode,
    );
  } finally {
    await discardImport(pending);
  }
}
