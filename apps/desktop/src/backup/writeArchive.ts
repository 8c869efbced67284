// Writing the live library into a staged archive, and exporting it to the Downloads folder.
// Clip contents are opened and sealed again under the current group key; blob files are copied
// by the core as stored, checked against the digests asked for here.
import {
  backupDeviceId,
  encodeArchiveHead,
  exportFileName,
  isValidBackupClip,
  sealLibrarySnapshot,
  THIS_COMPUTER,
  validateLibrarySnapshot,
  type ArchiveBlob,
  type BackupHeader,
  type LibrarySnapshot,
} from "@tarno/core/backup";
import type { Clip } from "@tarno/core/clip";
import { openText, sealText, type GroupKey } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import {
  backupBlobDigests,
  createStagedArchive,
  discardStagedArchive,
  saveStagedArchive,
  type StagedArchive,
} from "./archiveCommands";

/** What writing a backup reads of the library. */
export interface BackupSource {
  listClips(query: { includeDeleted: false; includeExpired: false }): Promise<Clip[]>;
  listCollections(): Promise<Collection[]>;
  listDevices(): Promise<{ name: string; isCurrent: boolean }[]>;
  /** The current group key first, then the retained earlier ones. */
  groups(): readonly GroupKey[];
  /** The device identity's public-key text, as stored. */
  publicKey(): string | Promise<string>;
  settings(): {
    backupPictures?: boolean;
    savedSearches?: readonly unknown[];
    savedPrompts?: readonly unknown[];
    pinnedOrder?: readonly string[];
  };
  /** ISO-8601 UTC with milliseconds. */
  now(): string;
}

export interface BackupResult {
  clips: number;
  pictures: number;
  skippedSensitive: number;
  skippedPictures: number;
  skippedUnreadable: number;
  bytes: number;
  path?: string;
}

export interface WrittenArchive {
  archive: StagedArchive;
  header: BackupHeader;
  result: BackupResult;
}

export type ExportPhase = "preparing" | "saving";

function reseal(clip: Clip, groups: readonly GroupKey[]): Clip | null {
  const current = groups[0]!;
  const key = groups.find((g) => g.id === clip.content.keyId);
  if (!key) return null;
  let text: string;
  try {
    text = openText(key, clip.content);
  } catch {
    return null;
  }
  const sealed = sealText(current, text);
  // Fixed now, so the validator and the manifest see one ciphertext.
  const content = { iv: sealed.iv, ciphertext: sealed.ciphertext, keyId: sealed.keyId };
  return { ...clip, content };
}

/** The live library in a staged archive the caller owns and must discard. */
export async function writeArchive(
  source: BackupSource,
  options: { pictures: boolean },
): Promise<WrittenArchive> {
  const groups = source.groups();
  const group = groups[0];
  if (!group) throw new Error("This device's encryption key is not valid.");
  let skippedSensitive = 0;
  let skippedPictures = 0;
  let skippedUnreadable = 0;
  const candidates: Clip[] = [];
  for (const clip of await source.listClips({ includeDeleted: false, includeExpired: false })) {
    if (clip.deletedAt) continue;
    if (clip.sensitive) skippedSensitive++;
    else if (!options.pictures && clip.type === "image") skippedPictures++;
    else candidates.push(clip);
  }

  const blobIds = [...new Set(candidates.flatMap((clip) => (clip.blob ? [clip.blob.id] : [])))];
  const digests = new Map<string, ArchiveBlob>();
  if (blobIds.length > 0) {
    const answers = await backupBlobDigests(blobIds);
    blobIds.forEach((id, i) => {
      const digest = answers[i];
      if (digest) digests.set(id, { id, size: digest.size, sha256: digest.sha256 });
    });
  }

  const kept: Clip[] = [];
  for (const clip of candidates) {
    if (clip.blob && !digests.has(clip.blob.id)) {
      skippedPictures++;
      continue;
    }
    const resealed = reseal(clip, groups);
    if (!resealed || !isValidBackupClip(resealed)) {
      skippedUnreadable++;
      continue;
    }
    kept.push(resealed);
  }
  // The stored clips go now: only their re-sealed copies are written.
  candidates.length = 0;
  const used = new Set(kept.flatMap((clip) => (clip.blob ? [clip.blob.id] : [])));
  const blobs = blobIds.flatMap((id) => {
    const digest = digests.get(id);
    return digest && used.has(id) ? [digest] : [];
  });

  const createdAt = source.now();
  const deviceId = backupDeviceId(await source.publicKey());
  const deviceName = (await source.listDevices()).find((d) => d.isCurrent)?.name ?? THIS_COMPUTER;
  const collections = (await source.listCollections())
    .filter((c) => !c.deletedAt)
    .sort((a, b) => a.order - b.order);
  const settings = source.settings();
  const snapshot: LibrarySnapshot = {
    kind: "tarno.library-snapshot",
    version: 3,
    groupKeyId: group.id,
    createdAt,
    backupDevice: { id: deviceId, name: deviceName },
    clips: kept as unknown as Record<string, unknown>[],
    collections: collections as unknown as Record<string, unknown>[],
    blobs,
    librarySettings: {
      savedSearches: [...(settings.savedSearches ?? [])] as Record<string, unknown>[],
      savedPrompts: [...(settings.savedPrompts ?? [])] as Record<string, unknown>[],
      pinnedOrder: [...(settings.pinnedOrder ?? [])],
    },
    skippedSensitive,
    skippedPictures,
  };
  validateLibrarySnapshot(snapshot, group.id);
  const pictures = kept.filter((clip) => clip.type === "image").length;
  const header: BackupHeader = {
    format: "tarno-backup-archive",
    version: 3,
    platform: "desktop",
    createdAt,
    groupKeyId: group.id,
    deviceId,
    deviceName,
    clips: kept.length,
    collections: collections.length,
    pictures,
    skippedSensitive,
    skippedPictures,
  };
  const clips = kept.length;
  // Nothing holds the snapshot or the head once they are handed on, so each copy of the library
  // goes as soon as the next is made.
  const archive = await createStagedArchive(
    encodeArchiveHead(header, sealLibrarySnapshot(snapshot, group)),
    blobs,
  );
  return {
    archive,
    header,
    result: {
      clips,
      pictures,
      skippedSensitive,
      skippedPictures,
      skippedUnreadable,
      bytes: archive.size,
    },
  };
}

/** Writes the archive and saves it in the Downloads folder; the staged file goes either way. */
export async function exportToFile(
  source: BackupSource,
  options: { pictures: boolean },
  { onPhase }: { onPhase?: (phase: ExportPhase) => void } = {},
): Promise<BackupResult> {
  onPhase?.("preparing");
  const written = await writeArchive(source, options);
  onPhase?.("saving");
  try {
    const path = await saveStagedArchive(
      written.archive.name,
      exportFileName(written.header.createdAt),
    );
    return { ...written.result, path };
  } finally {
    await discardStagedArchive(written.archive.name);
  }
}
