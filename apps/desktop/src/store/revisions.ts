// Safety copies of snippets: the copy kept when an edit on another device replaced one, listed,
// opened, and restored through an edit.
import { isTemplate } from "@tarno/core/card";
import { isoTime, newClipId, type Clip } from "@tarno/core/clip";
import type { ClipRevision } from "@tarno/core/records";
import { utf8Length } from "@tarno/core/shared";
import { openBlobText } from "../blobs/blobRefs";
import type { ClipRepoEngine } from "./repoEngine";

export interface RevisionsHost {
  engine(): ClipRepoEngine;
  now(): Date;
  editClip(id: string, edit: { title?: string; body?: string }): Promise<void>;
}

export class Revisions {
  constructor(private readonly host: RevisionsHost) {}

  /** A safety copy of a snippet that a concurrent edit on another device replaced. */
  async recordConflictBackup(clip: Clip, operation?: string): Promise<void> {
    if (clip.sensitive || clip.ephemeral) return;
    const engine = this.host.engine();
    let text: string | null = null;
    try {
      text =
        clip.blob && clip.type !== "image"
          ? await openBlobText(engine.blobStore, engine.groups, clip.blob)
          : engine.storage.clipPlaintext(clip);
    } catch {
      text = null;
    }
    if (text === null || !isTemplate(clip, text)) return;
    await engine.storage.saveClipRevision({
      id: newClipId(),
      clipId: clip.id,
      title: clip.title,
      content: engine.storage.seal(engine.group, text),
      bytes: utf8Length(text),
      reason: "conflict",
      operation: operation ?? null,
      createdAt: isoTime(this.host.now()),
    });
  }

  listRevisions(clipId: string): Promise<ClipRevision[]> {
    return this.host.engine().storage.listClipRevisions(clipId);
  }

  revisionText(revision: ClipRevision): string {
    const engine = this.host.engine();
    const opened = engine.storage.open(
      engine.groups.find((key) => key.id === revision.content.keyId) ?? engine.group,
      revision.content,
    );
    return opened.ok ? opened.value : "";
  }

  /** Restores the copy through an edit, which also consumes it. */
  async restoreRevision(clipId: string, revisionId: string): Promise<void> {
    const revision = (await this.listRevisions(clipId)).find((r) => r.id === revisionId);
    if (!revision) return;
    await this.host.editClip(clipId, { title: revision.title, body: this.revisionText(revision) });
  }
}
