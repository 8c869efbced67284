// The Backup tab's texts built from results: counts with their word, sizes in 1,024-based units,
// the backup and import summaries, and the busy and progress labels.
import type { BackupResult } from "../../backup/writeArchive";
import type { ImportResult } from "../../backup/restore";

export const DRIVE = "Google Drive";
const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

/** The number in the user's grouping, a space and the word, plural unless the number is 1. */
export function countWord(count: number, word: string, locale?: string): string {
  return `${count.toLocaleString(locale)} ${word}${count === 1 ? "" : "s"}`;
}

export function formatSize(bytes: number): string {
  if (bytes >= GB) return `${(bytes / GB).toFixed(1)} GB`;
  if (bytes >= MB) return `${Math.round(bytes / MB)} MB`;
  return `${Math.max(1, Math.round(bytes / KB))} KB`;
}

export function backupSummary(result: BackupResult, locale?: string): string {
  let text = countWord(result.clips, "clip", locale);
  if (result.pictures > 0) text += `, ${countWord(result.pictures, "image", locale)} among them`;
  text += ` (${formatSize(result.bytes)}).`;
  const left = [
    result.skippedSensitive > 0 ? countWord(result.skippedSensitive, "sensitive clip", locale) : "",
    result.skippedPictures > 0 ? countWord(result.skippedPictures, "image", locale) : "",
    result.skippedUnreadable > 0
      ? `${countWord(result.skippedUnreadable, "clip", locale)} this computer could not read`
      : "",
  ].filter(Boolean);
  if (left.length > 0) text += ` Left out: ${left.join(", ")}.`;
  return text;
}

export function importSummary(result: ImportResult, locale?: string): string {
  let text = `Imported ${countWord(result.imported, "clip", locale)}`;
  if (result.collections > 0) text += ` and ${countWord(result.collections, "collection", locale)}`;
  if (result.skipped > 0) {
    text += `; skipped ${result.skipped.toLocaleString(locale)} already here, deleted, or secret`;
  }
  text += ".";
  if (result.skippedPictures > 0) {
    const were = result.skippedPictures > 1 ? "were" : "was";
    text += ` ${countWord(result.skippedPictures, "image", locale)} ${were} not in this backup.`;
  }
  if (result.outsideRetention > 0) {
    const many = result.outsideRetention > 1;
    text +=
      ` ${countWord(result.outsideRetention, "clip", locale)} older than Keep history allows ` +
      `${many ? "were" : "was"} left out; keep history longer, then import again to add ` +
      `${many ? "them" : "it"}.`;
  }
  return text;
}

/** "It contains 3 clips and 1 collection.", the numbers written plainly. */
export function importContents(clips: number, collections: number): string {
  const plain = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
  return collections > 0
    ? `${plain(clips, "clip")} and ${plain(collections, "collection")}`
    : plain(clips, "clip");
}

/** The saved file's name: the path's last part, or "the backup" without a path. */
export function savedName(path: string | undefined): string {
  const name = path?.split(/[/\\]/).pop();
  return name ? name : "the backup";
}

export type OperationKind = "export" | "open" | "backup" | "list" | "restore" | "delete";

export function busyLabel(kind: OperationKind, phase: string | undefined): string {
  if (kind === "list") return "Loading…";
  if (kind === "open") return "Checking…";
  if (phase === "connecting") return "Cancel sign-in";
  if (phase === "uploading") return "Uploading…";
  if (phase === "saving") return "Saving…";
  return "Preparing…";
}

export function restoreProgress(phase: string | undefined): string {
  if (phase === "connecting") return "Connecting…";
  if (phase === "downloading") return "Downloading the backup…";
  if (phase === "restoring") return "Adding what your library is missing…";
  return "Restoring…";
}

export function localDateTime(iso: string, locale?: string): string {
  const at = new Date(iso);
  return Number.isNaN(at.getTime())
    ? iso
    : at.toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });
}

/** A cancellation the user asked for; it is never shown. */
export function isCancellation(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

export function messageOf(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}
