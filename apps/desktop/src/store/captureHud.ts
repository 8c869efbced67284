// What the heads-up display says about captures and the actions it offers on a clip just saved.
// Inside the desktop app the display is its own page; the messages are also kept here, newest
// last, for the pages and their tests.
import { cardKindOf } from "@tarno/core/card";
import type { Clip } from "@tarno/core/clip";
import { encodeBase64 } from "@tarno/core/crypto";
import type { ClipThumbnails } from "@tarno/core/records";
import { openBlob } from "../blobs/blobRefs";
import { captureMessage, type CapturePhase, type HudMessage } from "../capture/announce";
import { userMessageOf } from "../errors/categories";
import { logWarn } from "../errors/log";
import { showHud } from "../platform/hud";
import type { ClipRepoEngine } from "./repoEngine";

export interface LastCaptured {
  id: string;
  clip: Record<string, unknown>;
}

export interface CaptureHudHost {
  engine(): ClipRepoEngine;
  desktop: boolean;
  thumbnails: ReadonlyMap<string, ClipThumbnails>;
  isPinned(id: string): boolean;
  togglePin(id: string): Promise<void>;
  remove(ids: readonly string[]): Promise<unknown>;
}

export class CaptureHud {
  lastCaptured: LastCaptured | null = null;
  /** The messages shown for captures, newest last (the heads-up display shows them in the app). */
  readonly announced: HudMessage[] = [];

  constructor(private readonly host: CaptureHudHost) {}

  /** Remembers a clip just stored, for the "saved" message that follows. */
  captured(clip: Clip): void {
    this.lastCaptured = { id: clip.id, clip: hudSummary(clip) };
  }

  announceCapture(phase: CapturePhase, queued: number): void {
    if (phase === "duplicate" || phase === "ignored" || phase === "failed")
      this.lastCaptured = null;
    const last = phase === "saved" ? this.lastCaptured : null;
    if (phase === "saved") this.lastCaptured = null;
    const message = captureMessage(phase, queued, last?.clip);
    const picture = phase === "saved" && message.clip?.kind === "image";
    this.announced.push(message);
    if (this.announced.length > 20) this.announced.shift();
    if (!this.host.desktop) return;
    if (!picture) {
      showHud(message);
      return;
    }
    // The display is another page: it gets the list thumbnail as a data URL it can show.
    void this.listThumbnailDataUrl(String(message.clip!.id)).then((thumbUrl) =>
      showHud(thumbUrl ? { ...message, clip: { ...message.clip, thumbUrl } } : message),
    );
  }

  private async listThumbnailDataUrl(id: string): Promise<string | undefined> {
    try {
      const ref =
        this.host.thumbnails.get(id)?.list ??
        (await this.host.engine().storage.getClipThumbnails(id))?.list;
      if (!ref) return undefined;
      const engine = this.host.engine();
      const bytes = await openBlob(engine.blobStore, engine.groups, ref);
      return bytes ? `data:${ref.mime || "image/png"};base64,${encodeBase64(bytes)}` : undefined;
    } catch {
      return undefined;
    }
  }

  async runAction(action: string, clipId: string): Promise<void> {
    try {
      if (action === "pin") {
        await this.host.togglePin(clipId);
        const pinned = this.host.isPinned(clipId);
        this.announce({
          kind: "saved",
          title: pinned ? "Pinned" : "Unpinned",
          icon: "check",
          timeoutMs: 3_500,
        });
      } else if (action === "delete") {
        await this.host.remove([clipId]);
        this.announce({
          kind: "info",
          title: "Deleted",
          detail: "Restore it from Trash",
          icon: "blocked",
          timeoutMs: 3_500,
        });
      }
    } catch (error) {
      logWarn("hud.action.failed", { action }, error);
      this.announce({
        kind: "error",
        title: "That didn’t work",
        detail: userMessageOf(error),
        icon: "warning",
        timeoutMs: 3_500,
      });
    }
  }

  private announce(message: HudMessage): void {
    this.announced.push(message);
    if (this.host.desktop) showHud(message);
  }
}

function hudSummary(clip: Clip): Record<string, unknown> {
  const kind = clip.type === "password" ? "secret" : clip.type === "tracking" ? "text" : clip.type;
  if (clip.sensitive) return { id: clip.id, kind, title: "Sensitive clip", preview: "" };
  return {
    id: clip.id,
    kind: cardKindOf(clip.type) === "secret" ? "secret" : kind,
    title: clip.title,
    preview: clip.preview,
    sourceApp: clip.meta.sourceApp,
  };
}
