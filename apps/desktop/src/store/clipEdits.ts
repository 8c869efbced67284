// Changes to one clip at a time (pin, expiry, keep on this device, language, paste count,
// snippet settings, title and text), each read afresh, stamped, stored with its outbox row and
// told to the other pages.
import {
  applyFieldChange,
  contentEditPatch,
  renamePatch,
  isoTime,
  type Clip,
  type ClipChanges,
  type ClipMeta,
} from "@tarno/core/clip";
import { outboxBodiesFor } from "../capture/commit";
import type { ClipRepoEngine } from "./repoEngine";

export interface ClipEditsHost {
  engine(): ClipRepoEngine;
  tick(): { counter: number; deviceId: string };
  now(): Date;
  publishClipChanges(ids: readonly string[]): Promise<void>;
  /** Device sync, when the page has it: something changed that it should send. */
  push(): void;
}

export class ClipEdits {
  constructor(private readonly host: ClipEditsHost) {}

  /**
   * One change of one clip: read afresh, stop when nothing changes, stamp with a new tick, store
   * with its outbox row (one transaction) when syncable, and tell the other pages.
   */
  private async change(
    id: string,
    compute: (clip: Clip) => ClipChanges | null,
  ): Promise<Clip | null> {
    const { storage } = this.host.engine();
    const clip = await storage.getClip(id);
    if (!clip) return null;
    const changes = compute(clip);
    if (!changes) return null;
    const changed = applyFieldChange(clip, changes, this.host.tick(), isoTime(this.host.now()));
    await storage.commitClipMutations([changed], outboxBodiesFor(changed));
    await this.host.publishClipChanges([id]);
    this.host.push();
    return changed;
  }

  async togglePin(id: string): Promise<void> {
    await this.change(id, (clip) => ({ pinned: !clip.pinned }));
  }

  async setExpiry(id: string, expiresAt: string | null): Promise<void> {
    await this.change(id, (clip) =>
      (clip.expiresAt ?? null) === expiresAt ? null : { expiresAt: expiresAt ?? undefined },
    );
  }

  async setLocalOnly(id: string, flag: boolean): Promise<void> {
    await this.change(id, (clip) => {
      if ((clip.meta.localOnly === true) === flag) return null;
      const { localOnly: _dropped, ...meta } = clip.meta;
      return { meta: flag ? { ...meta, localOnly: true } : meta };
    });
  }

  async setClipLanguage(id: string, language: string | null): Promise<void> {
    await this.change(id, (clip) => {
      const { language: _l, languageOverridden: _o, ...meta } = clip.meta;
      return {
        meta: language ? { ...meta, language, languageOverridden: true } : meta,
      };
    });
  }

  async recordPaste(id: string): Promise<void> {
    const at = isoTime(this.host.now());
    await this.change(id, (clip) => ({
      meta: { ...clip.meta, pasteCount: (clip.meta.pasteCount ?? 0) + 1, lastPastedAt: at },
    }));
  }

  async updateSnippetSettings(id: string, snippet: ClipMeta["snippet"]): Promise<void> {
    await this.change(id, (clip) => ({ meta: { ...clip.meta, snippet } }));
  }

  async editClip(id: string, edit: { title?: string; body?: string }): Promise<void> {
    const engine = this.host.engine();
    const changed = await this.change(id, (clip) => {
      const renamed = edit.title === undefined ? null : renamePatch(clip, edit.title);
      const base = renamed ? { ...clip, ...renamed } : clip;
      let current = "";
      try {
        current = engine.storage.clipPlaintext(clip);
      } catch {
        current = "";
      }
      const body =
        edit.body === undefined
          ? null
          : contentEditPatch(base as Clip, edit.body, current, engine.group, engine.storage);
      if (!renamed && !body) return null;
      return { ...(renamed ?? {}), ...(body ?? {}) };
    });
    if (changed) await engine.storage.deleteClipRevisions(id);
  }
}
