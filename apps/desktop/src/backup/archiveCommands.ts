// The pages' thin wrappers of the core's archive staging commands: the core holds the staged
// files and streams blob bytes; the pages send heads and slices and read ranges back.
import type { ArchiveBlob, ArchiveSource, LocatedBlob } from "@tarno/core/backup";
import { invokeRaw } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

/** A backup archive staged in the core's cache folder. */
export interface StagedArchive {
  name: string;
  size: number;
}

export interface BlobDigest {
  size: number;
  sha256: string;
}

export const IMPORT_SLICE_BYTES = 8_388_608;
export const RESTORE_CANCELLED = "Restore cancelled";

/** The cancellation of an import or restore: an abort error, never shown as a failure. */
export function restoreCancelled(): DOMException {
  return new DOMException(RESTORE_CANCELLED, "AbortError");
}

// The callers show these failures in their own words; the window's native notice stays quiet.
const quiet = { announce: false };

function bytesOf(reply: unknown): Uint8Array {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (reply instanceof Uint8Array) return reply;
  return new Uint8Array(0);
}

export function backupBlobDigests(ids: readonly string[]): Promise<(BlobDigest | null)[]> {
  return invokeNative<(BlobDigest | null)[]>("backup_blob_digests", { ids }, NO_PREVIEW, quiet);
}

export async function discardStagedArchive(name: string): Promise<void> {
  try {
    await invokeNative("backup_archive_discard", { name }, NO_PREVIEW, quiet);
  } catch {
    // A file left behind goes at the next start-up sweep.
  }
}

/** Writes the head, then has the core append the blob files; a failed append discards it. */
export async function createStagedArchive(
  head: Uint8Array,
  blobs: readonly ArchiveBlob[],
): Promise<StagedArchive> {
  const name = await invokeRaw<string>("backup_archive_create", head);
  try {
    const size = await invokeNative<number>(
      "backup_archive_append_blobs",
      { name, blobs: blobs.map(({ id, size, sha256 }) => ({ id, size, sha256 })) },
      NO_PREVIEW,
      quiet,
    );
    return { name, size };
  } catch (error) {
    await discardStagedArchive(name);
    throw error;
  }
}

export function stagedArchiveSource(staged: StagedArchive): ArchiveSource {
  return {
    size: staged.size,
    read: async (offset, length) =>
      bytesOf(
        await invokeNative(
          "backup_archive_read",
          { name: staged.name, offset, length },
          NO_PREVIEW,
          quiet,
        ),
      ),
  };
}

export function restoreArchiveBlobs(
  name: string,
  blobs: readonly LocatedBlob[],
): Promise<{ written: number; present: number }> {
  return invokeNative<{ written: number; present: number }>(
    "backup_archive_restore_blobs",
    { name, blobs: blobs.map(({ id, offset, size, sha256 }) => ({ id, offset, size, sha256 })) },
    NO_PREVIEW,
    quiet,
  );
}

/** What an import reads of a picked file (a File or Blob is one). */
export interface ArchiveFile {
  readonly size: number;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

/** Copies a picked file into a staged archive in 8 MiB slices, one at a time. */
export async function importArchiveFile(
  file: ArchiveFile,
  signal?: AbortSignal,
): Promise<StagedArchive> {
  const name = await invokeNative<string>("backup_archive_import_begin", {}, NO_PREVIEW, quiet);
  try {
    let size = 0;
    for (let offset = 0; offset < file.size; offset += IMPORT_SLICE_BYTES) {
      if (signal?.aborted) throw restoreCancelled();
      const slice = new Uint8Array(
        await file.slice(offset, offset + IMPORT_SLICE_BYTES).arrayBuffer(),
      );
      size = await invokeRaw<number>("backup_archive_import_append", slice, {
        "tarno-archive": name,
      });
    }
    return { name, size };
  } catch (error) {
    await discardStagedArchive(name);
    throw error;
  }
}

/** Copies the staged archive into the user's Downloads folder under the given name. */
export function saveStagedArchive(name: string, filename: string): Promise<string> {
  return invokeNative<string>("backup_archive_save", { name, filename }, NO_PREVIEW, quiet);
}
