// The change rules of a clip: every field change carries a clock greater than the one it replaces.

import { changedAt, compareClocks, type LamportClock } from "../shared/clock";
import type { GroupKey, TextSealer } from "../shared/sealed";
import { contentHash } from "./hash";
import { previewOf } from "./text";
import { CLIP_KEYS, type Clip, type ClipChanges, type ClipMeta, type MemberEntry } from "./types";

export const CONCEALED_TITLE = "Concealed";

/** The new tick, unless it does not order after the previous clock: then one above the previous. */
export function nextFieldClock(tick: LamportClock, previous?: LamportClock): LamportClock {
  if (!previous || compareClocks(tick, previous) > 0) return tick;
  return { counter: previous.counter + 1, deviceId: tick.deviceId };
}

/** Rebuilds a clip in its key order from a source of field values, leaving out absent ones. */
function assemble(source: Partial<Record<keyof Clip, unknown>>): Clip {
  const out: Record<string, unknown> = {};
  for (const key of CLIP_KEYS) {
    const value = source[key];
    if (value !== undefined) out[key] = value;
  }
  return out as unknown as Clip;
}

/** Applies field changes with a new clock and `updatedAt`; `undefined` in `changes` removes a field. */
export function applyFieldChange(
  clip: Clip,
  changes: ClipChanges,
  tick: LamportClock,
  now: string,
): Clip {
  const merged: Partial<Record<keyof Clip, unknown>> = { ...clip };
  for (const key of Object.keys(changes) as (keyof ClipChanges)[]) merged[key] = changes[key];
  merged.fieldsClock = nextFieldClock(tick, clip.fieldsClock);
  merged.updatedAt = changedAt(now, clip.updatedAt);
  return assemble(merged);
}

export function moveToTrash(clip: Clip, tick: LamportClock, now: string): Clip {
  return applyFieldChange(clip, { deletedAt: now }, tick, now);
}

export function restoreFromTrash(clip: Clip, tick: LamportClock, now: string): Clip {
  return applyFieldChange(clip, { deletedAt: undefined }, tick, now);
}

/** Sets one collection's membership register; `fieldsClock` stays as it is. */
export function setMembership(
  clip: Clip,
  collectionId: string,
  present: boolean,
  tick: LamportClock,
  now: string,
): Clip {
  const entry: MemberEntry = {
    present,
    clock: nextFieldClock(tick, clip.members[collectionId]?.clock),
  };
  const members = { ...clip.members, [collectionId]: entry };
  return assemble({
    ...clip,
    members,
    collectionIds: collectionIdsOf(members),
    updatedAt: changedAt(now, clip.updatedAt),
  });
}

/** The ids of collections whose entry is present, ascending. */
export function collectionIdsOf(members: Clip["members"]): string[] {
  return Object.keys(members)
    .filter((id) => members[id]?.present === true)
    .sort();
}

const CONCEALED_META_KEYS = [
  "sourceApp",
  "sourceDevice",
  "mime",
  "bytes",
  "dimensions",
  "language",
  "languageOverridden",
  "typeOverridden",
  "aiTypeSuggested",
  "sensitiveReason",
  "sensitivity",
  "intentAction",
  "localOnly",
  "copyCount",
  "lastCopiedAt",
  "pasteCount",
  "lastPastedAt",
  "generatedFrom",
  "snippet",
] as const satisfies readonly (keyof ClipMeta)[];

/** The metadata a concealed clip may keep: nothing that reveals its content. */
export function concealedMeta(meta: ClipMeta): ClipMeta {
  const out: Record<string, unknown> = {};
  for (const key of CONCEALED_META_KEYS) {
    const value = meta[key];
    if (value === undefined) continue;
    if (key === "snippet" && typeof value === "object" && value !== null) {
      const { variables: _dropped, ...rest } = value as NonNullable<ClipMeta["snippet"]>;
      out[key] = rest;
    } else {
      out[key] = value;
    }
  }
  return out as ClipMeta;
}

export function concealPatch(clip: Clip): ClipChanges {
  return { sensitive: true, preview: "", title: CONCEALED_TITLE, meta: concealedMeta(clip.meta) };
}

/** `plaintext` is null when the clip's text is not available. */
export function revealPatch(clip: Clip, plaintext: string | null): ClipChanges {
  const preview = plaintext === null ? "" : previewOf(plaintext);
  let title = clip.title;
  if (title === CONCEALED_TITLE) title = preview === "" ? "Clip" : preview.slice(0, 60);
  return { sensitive: false, preview, title };
}

/** The changes of a content edit, or null when the trimmed text is empty or unchanged. */
export function contentEditPatch(
  clip: Clip,
  newText: string,
  currentText: string,
  group: GroupKey,
  sealer: TextSealer,
): ClipChanges | null {
  const text = newText.trim();
  if (text === "" || text === currentText) return null;
  const preview = clip.sensitive ? "" : previewOf(text);
  return {
    content: sealer.seal(group, text),
    hash: contentHash(clip.type, text),
    preview,
    title: clip.title === "" ? preview : clip.title,
    blob: undefined,
    html: undefined,
  };
}

/** The changes of a rename, or null when the trimmed title is empty or unchanged. */
export function renamePatch(clip: Clip, newTitle: string): ClipChanges | null {
  const title = newTitle.trim();
  if (title === "" || title === clip.title) return null;
  return {
    title,
    meta: { ...clip.meta, originalTitle: clip.meta.originalTitle ?? clip.title },
  };
}

/** Metadata after the same content was copied again: an absent count counts as 1. */
export function bumpedCopyMeta(meta: ClipMeta, now: string): ClipMeta {
  return { ...meta, copyCount: (meta.copyCount ?? 1) + 1, lastCopiedAt: now };
}

export interface ClipUseFlags {
  readonly sensitive: boolean;
  readonly ephemeral: boolean;
  readonly localOnly?: boolean;
}

/** "external-provider" sends data off the device; local-only clips stay out of it. */
export type ClipUsePurpose = "external-provider" | "spotlight" | (string & {});

export function mayUseClip(flags: ClipUseFlags, purpose: ClipUsePurpose): boolean {
  if (flags.sensitive || flags.ephemeral) return false;
  return !(flags.localOnly === true && purpose === "external-provider");
}
