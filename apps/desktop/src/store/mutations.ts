// Changes the user applies to many clips at once: one stamped change per clip that actually
// changes, all written in one transaction with their outbox rows, announced by the store, and
// answered as an undoable result the main window turns into a toast and an undo entry.
import {
  applyFieldChange,
  concealPatch,
  revealPatch,
  setMembership,
  type Clip,
  type ClipChanges,
} from "@tarno/core/clip";
import type { Collection } from "@tarno/core/records";
import type { LamportClock, TextSealer } from "@tarno/core/shared";
import type { PageStorage } from "../storage/types";
import { commitClipChanges } from "./libraryHost";

export interface UndoableResult {
  /** Clips actually changed. */
  readonly changed: number;
  /** What happened, for the toast. */
  readonly label: string;
  /** A second sentence the user must read. */
  readonly note?: string;
  /** Part of the clean-up after concealing failed. */
  readonly incomplete?: true;
  /** Takes the change back; absent when nothing changed or it cannot be undone. */
  readonly revert?: () => Promise<UndoableResult>;
}

export type CommitLabel = "scalar" | "membership" | "privacy";

/** What the store gives each service; one service per call. */
export interface MutationHost {
  readonly storage: PageStorage & TextSealer;
  stamp(): LamportClock;
  now(): string;
  cachedClip(id: string): Clip | undefined;
  /** The clip's text, or null when it cannot be read. */
  plaintext(clip: Clip): string | null;
  /** Removes the AI data and edit history of clips just concealed. */
  concealed(clips: readonly Clip[]): Promise<void>;
  /** Publishes the clips ("membership" or "upsert") and asks sync to push. */
  committed(clips: readonly Clip[], label: CommitLabel): Promise<void>;
  hasLikelySynced(id: string): boolean;
  sweepDerived(): Promise<unknown>;
  authorizeReveal(): Promise<boolean>;
}

export const REVEAL_REFUSED_NOTE = "Authentication is required before a clip stops being a secret.";
export const CONCEALED_NOTE =
  "Previews, AI data and edit history for those clips were removed. Revealing them again cannot bring that back.";
export const CONCEAL_INCOMPLETE_NOTE =
  "These clips are concealed, but some of their previews, AI data or edit history could not be deleted yet. Tarno will finish removing them.";

/** "1 clip", "3 clips": the number as it is, without digit grouping. */
export function countedClips(count: number): string {
  return `${count} clip${count === 1 ? "" : "s"}`;
}

/** The Trash label, the one count written with the user's digit grouping. */
export function trashLabel(count: number, locale?: string): string {
  if (count === 1) return "Clip moved to Trash";
  return `${new Intl.NumberFormat(locale).format(count)} clips moved to Trash`;
}

const NOTHING = (label: string): UndoableResult => ({ changed: 0, label });

export class MutationService {
  /** `fresh` builds the service a revert runs on, so the revert reads the clips anew. */
  constructor(
    private readonly host: MutationHost,
    private readonly fresh: () => MutationService = () => this,
  ) {}

  /** Each distinct id once, from the cache or else storage; missing ids are dropped. */
  private async read(ids: readonly string[]): Promise<Clip[]> {
    const wanted = [...new Set(ids)];
    const found = new Map<string, Clip>();
    const missing: string[] = [];
    for (const id of wanted) {
      const cached = this.host.cachedClip(id);
      if (cached) found.set(id, cached);
      else missing.push(id);
    }
    if (missing.length > 0) {
      for (const clip of await this.host.storage.getClips(missing)) found.set(clip.id, clip);
    }
    return wanted.flatMap((id) => (found.has(id) ? [found.get(id)!] : []));
  }

  private change(clip: Clip, changes: ClipChanges): Clip {
    return applyFieldChange(clip, changes, this.host.stamp(), this.host.now());
  }

  /** Writes the changed clips in one transaction, then lets the store announce them. */
  private async commit(changed: readonly Clip[], label: CommitLabel, announce = true) {
    if (changed.length === 0) return;
    await commitClipChanges(this.host.storage, changed);
    if (announce) await this.host.committed(changed, label);
  }

  async setPinned(ids: readonly string[], pinned: boolean): Promise<UndoableResult> {
    const changed = (await this.read(ids))
      .filter((clip) => clip.pinned !== pinned)
      .map((clip) => this.change(clip, { pinned }));
    await this.commit(changed, "scalar");
    const label = `${pinned ? "Pinned" : "Unpinned"} ${countedClips(changed.length)}`;
    if (changed.length === 0) return NOTHING(label);
    const back = changed.map((clip) => clip.id);
    return { changed: changed.length, label, revert: () => this.fresh().setPinned(back, !pinned) };
  }

  async setExpiry(ids: readonly string[], expiresAt: string | null): Promise<UndoableResult> {
    const clips = await this.read(ids);
    const before = new Map(clips.map((clip) => [clip.id, clip.expiresAt ?? null]));
    const changed = clips
      .filter((clip) => (clip.expiresAt ?? null) !== expiresAt)
      .map((clip) => this.change(clip, { expiresAt: expiresAt ?? undefined }));
    await this.commit(changed, "scalar");
    const clipsText = countedClips(changed.length);
    const label =
      expiresAt === null ? `Expiry removed from ${clipsText}` : `${clipsText} set to expire`;
    if (changed.length === 0) return NOTHING(label);
    const previous = new Map(changed.map((clip) => [clip.id, before.get(clip.id) ?? null]));
    return {
      changed: changed.length,
      label,
      revert: () => this.fresh().putBackExpiry(previous),
    };
  }

  /** Each clip back to its own remembered expiry, where it now differs. */
  async putBackExpiry(previous: ReadonlyMap<string, string | null>): Promise<UndoableResult> {
    const changed = (await this.read([...previous.keys()]))
      .filter((clip) => (clip.expiresAt ?? null) !== previous.get(clip.id))
      .map((clip) => this.change(clip, { expiresAt: previous.get(clip.id) ?? undefined }));
    await this.commit(changed, "scalar");
    return { changed: changed.length, label: `Expiry put back on ${countedClips(changed.length)}` };
  }

  async setCollection(
    ids: readonly string[],
    collectionId: string,
    member: boolean,
  ): Promise<UndoableResult> {
    const collection: Collection | null = await this.host.storage.getCollection(collectionId);
    const intoLocalOnly = member && collection?.localOnly === true;
    const marked: string[] = [];
    const changed: Clip[] = [];
    for (const clip of await this.read(ids)) {
      if (clip.collectionIds.includes(collectionId) === member) continue;
      const now = this.host.now();
      let next = setMembership(clip, collectionId, member, this.host.stamp(), now);
      next = applyFieldChange(next, {}, this.host.stamp(), now);
      if (intoLocalOnly && next.meta.localOnly !== true) {
        next = this.change(next, { meta: { ...next.meta, localOnly: true } });
        marked.push(clip.id);
      }
      changed.push(next);
    }
    await this.commit(changed, "membership");
    const name = collection?.name ?? "collection";
    const clipsText = countedClips(changed.length);
    const label = member ? `Added ${clipsText} to ${name}` : `Removed ${clipsText} from ${name}`;
    const note =
      marked.length > 0
        ? `${countedClips(marked.length)} stayed marked "this device only". Undo does not put private content back into sync.`
        : undefined;
    if (changed.length === 0) return NOTHING(label);
    const back = changed.map((clip) => clip.id);
    return {
      changed: changed.length,
      label,
      ...(note ? { note } : {}),
      revert: () => this.fresh().setCollection(back, collectionId, !member),
    };
  }

  async setSensitive(ids: readonly string[], sensitive: boolean): Promise<UndoableResult> {
    const asked = await this.read(ids);
    const candidates = asked.filter((clip) => clip.sensitive !== sensitive);
    if (!sensitive && candidates.length > 0 && !(await this.host.authorizeReveal())) {
      return {
        changed: 0,
        label: `${countedClips(candidates.length)} stayed concealed`,
        note: REVEAL_REFUSED_NOTE,
      };
    }
    const changed = candidates.map((clip) =>
      this.change(
        clip,
        sensitive ? concealPatch(clip) : revealPatch(clip, this.host.plaintext(clip)),
      ),
    );
    const label = `${sensitive ? "Concealed" : "Revealed"} ${countedClips(changed.length)}`;
    if (!sensitive) {
      await this.commit(changed, "privacy");
      return { changed: changed.length, label };
    }
    // Concealed clips are announced only once their derived data is gone (or known to linger).
    await this.commit(changed, "privacy", false);
    let incomplete = false;
    if (asked.length > 0) {
      const byId = new Map(changed.map((clip) => [clip.id, clip]));
      try {
        await this.host.concealed(asked.map((clip) => byId.get(clip.id) ?? clip));
      } catch {
        await this.host.sweepDerived().catch(() => undefined);
        incomplete = true;
      }
    }
    if (changed.length > 0 || incomplete) await this.host.committed(changed, "privacy");
    const note = incomplete
      ? CONCEAL_INCOMPLETE_NOTE
      : changed.length > 0
        ? CONCEALED_NOTE
        : undefined;
    return {
      changed: changed.length,
      label,
      ...(note ? { note } : {}),
      ...(incomplete ? { incomplete: true as const } : {}),
    };
  }

  async setLocalOnly(ids: readonly string[]): Promise<UndoableResult> {
    const marking = (await this.read(ids)).filter((clip) => clip.meta.localOnly !== true);
    const synced = marking.filter((clip) => this.host.hasLikelySynced(clip.id)).length;
    const changed = marking.map((clip) =>
      this.change(clip, { meta: { ...clip.meta, localOnly: true } }),
    );
    await this.commit(changed, "privacy");
    const label = `${countedClips(changed.length)} kept on this device only`;
    if (synced === 0) return { changed: changed.length, label };
    return {
      changed: changed.length,
      label,
      note: `${countedClips(synced)} had already synced. This stops future changes leaving; it does not recall what already did.`,
    };
  }
}
