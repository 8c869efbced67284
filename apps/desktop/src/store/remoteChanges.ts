// What device sync brings in: one refresh per burst of changes, one clean-up of unreferenced
// blobs after purges, embeddings for synced clips, the newest clip from another device copied
// when it is fresh, and pictures whose blobs arrive after their clips.
import type { Clip } from "@tarno/core/clip";
import { collectUnreferencedBlobs } from "../blobs/blobMaintenance";
import { dataUrlByteLength } from "../capture/payload";
import { logError, logWarn } from "../errors/log";
import { platform } from "../platform/adapter";
import type { ClipRepoEngine } from "./repoEngine";

const AUTO_COPY_KEY = "tarno.desktop.autoCopyRemote";
const AUTO_COPY_TYPES: ReadonlySet<string> = new Set([
  "text",
  "link",
  "code",
  "color",
  "email",
  "phone",
  "address",
  "tracking",
]);

export interface RemoteChangesHost {
  engine(): ClipRepoEngine;
  now(): Date;
  desktop: boolean;
  surface: string;
  emit(event: string, payload: unknown): Promise<void>;
  loadedClips(): Iterable<Clip>;
  refresh(): Promise<void>;
  refreshTrash(): Promise<void>;
  publishClipChanges(ids: readonly string[]): Promise<void>;
  clipboardImageDataUrl(id: string): Promise<string | null>;
  plaintextOf(id: string): Promise<string>;
  notifyThumbnail(id?: string): void;
  backfillEmbeddings?: () => void;
}

export class RemoteChanges {
  constructor(private readonly host: RemoteChangesHost) {}

  /** Stops the timers; for the store's close. */
  close(): void {
    for (const timer of [this.refreshTimer, this.pruneBlobsTimer, this.syncedEmbeddingTimer]) {
      if (timer !== null) clearTimeout(timer);
    }
  }

  private refreshIds = new Set<string>();
  private refreshFull = false;
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  private pruneBlobsTimer: ReturnType<typeof setTimeout> | null = null;
  private syncedEmbeddingTimer: ReturnType<typeof setTimeout> | null = null;

  /** What device sync received: refreshed together, blobs cleaned after purges, a fresh clip copied. */
  async handle(
    changes: readonly { kind: "clip" | "collection" | "purge"; id: string; createdAt?: string }[],
    sender: string,
  ): Promise<void> {
    const ids = changes.filter((c) => c.kind !== "collection").map((c) => c.id);
    this.scheduleRefresh(
      ids,
      changes.some((c) => c.kind === "collection"),
    );
    if (changes.some((c) => c.kind === "purge")) {
      await this.host.refreshTrash().catch(() => undefined);
      this.schedulePruneBlobs();
    }
    const now = this.host.now().getTime();
    const fresh = changes
      .filter((c) => c.kind === "clip" && c.createdAt && now - Date.parse(c.createdAt) < 60_000)
      .sort((a, b) => (b.createdAt ?? "").localeCompare(a.createdAt ?? ""));
    if (fresh[0]) await this.autoCopy(fresh[0].id, sender);
    if (ids.length > 0) this.scheduleSyncedEmbeddings();
  }

  scheduleRefresh(ids: readonly string[], full: boolean): void {
    for (const id of ids) this.refreshIds.add(id);
    this.refreshFull ||= full;
    if (this.refreshTimer !== null) return;
    this.refreshTimer = setTimeout(() => {
      const taken = [...this.refreshIds];
      const whole = this.refreshFull;
      this.refreshIds = new Set();
      this.refreshFull = false;
      this.refreshTimer = null;
      const work = whole
        ? this.host.refresh()
        : taken.length > 0
          ? this.host.publishClipChanges(taken)
          : Promise.resolve();
      work.catch((error: unknown) =>
        logError("sync.remote_refresh.failed", { ids: taken.length, full: whole }, error),
      );
    }, 120);
  }

  /** One clean-up of unreferenced blobs 5 s after the first purge; later purges join it. */
  schedulePruneBlobs(): void {
    if (this.pruneBlobsTimer !== null) return;
    this.pruneBlobsTimer = setTimeout(() => {
      this.pruneBlobsTimer = null;
      const engine = this.host.engine();
      collectUnreferencedBlobs(engine.storage, engine.blobStore).catch((error: unknown) =>
        logWarn("blobs.prune.failed", { reason: "remote-purge" }, error),
      );
    }, 5_000);
  }

  scheduleSyncedEmbeddings(): void {
    if (this.syncedEmbeddingTimer !== null) clearTimeout(this.syncedEmbeddingTimer);
    this.syncedEmbeddingTimer = setTimeout(() => {
      this.syncedEmbeddingTimer = null;
      this.host.backfillEmbeddings?.();
    }, 5_000);
  }

  isAutoCopyEnabled(): boolean {
    try {
      return localStorage.getItem(AUTO_COPY_KEY) !== "false";
    } catch {
      return true;
    }
  }

  setAutoCopyEnabled(flag: boolean): void {
    try {
      localStorage.setItem(AUTO_COPY_KEY, flag ? "true" : "false");
    } catch {
      // Kept for this page only.
    }
  }

  /** Puts a clip just captured on another device onto this computer's clipboard. */
  async autoCopy(id: string, sender: string): Promise<void> {
    if (!this.isAutoCopyEnabled()) return;
    const engine = this.host.engine();
    if (sender === engine.clock.deviceId) return;
    const clip = await engine.storage.getClip(id);
    if (!clip || clip.deletedAt !== undefined || clip.sensitive) return;
    if (clip.type === "image") {
      const dataUrl = await this.host.clipboardImageDataUrl(id).catch(() => null);
      if (dataUrl && dataUrlByteLength(dataUrl) <= 10_485_760) {
        await platform.clipboard.copyImage(dataUrl).catch(() => undefined);
      }
      return;
    }
    if (!AUTO_COPY_TYPES.has(clip.type)) return;
    const text = await this.host.plaintextOf(id);
    if (text.trim() === "") return;
    try {
      await platform.clipboard.copyRich(text, null);
    } catch (error) {
      logWarn("clipboard.autocopy.failed", { kind: clip.type }, error);
      await navigator.clipboard?.writeText(text).catch(() => undefined);
    }
  }

  async blobArrived(blobId: string): Promise<void> {
    const users = [...this.host.loadedClips()].filter(
      (clip) => clip.type === "image" && clip.blob?.id === blobId,
    );
    if (users.length === 0) this.host.notifyThumbnail();
    for (const clip of users) this.host.notifyThumbnail(clip.id);
    if (this.host.desktop) {
      void this.host
        .emit("tarno://blob-arrived", { blobId, origin: this.host.surface })
        .catch(() => {});
    }
    const named = await this.host
      .engine()
      .storage.clipsWithBlobId(blobId)
      .catch(() => users);
    this.scheduleRefresh(
      named.map((clip) => clip.id),
      false,
    );
  }
}
