// The library's upkeep in the page that owns capture: expiry and retention, the Trash sweep,
// storage clean-up, the duplicate merge and the one-time repair passes, and the background run
// that starts them. Every step catches its own failure, logs it and lets the next one run.
import {
  applyFieldChange,
  contentHashOr,
  hashMatchesAnyType,
  isoTime,
  type Clip,
  type ClipMeta,
} from "@tarno/core/clip";
import { classifyClip, looksLikeCodeLoosely } from "@tarno/core/classify";
import { hasPlaceholders } from "@tarno/core/card";
import type { GroupKey } from "@tarno/core/crypto";
import { ONE_DAY_MS, TRASH_KEEP_MS } from "@tarno/core/expiry";
import type { LamportClock, TextSealer } from "@tarno/core/shared";
import { collectUnreferencedBlobs } from "../blobs/blobMaintenance";
import type { BlobStoreClient } from "../blobs/blobStore";
import { isSyncable } from "../capture/commit";
import { logDebug, logError, logWarn } from "../errors/log";
import type { DerivedCleanup, PageStorage, StorageUsage } from "../storage/types";
import { SYNC_UNAVAILABLE } from "../storage/types";
import { chunks } from "../storage/limits";
import {
  collapseInto,
  mergedSurvivor,
  pacer,
  planDuplicateGroups,
  type LoserState,
} from "./dedupe";
import { commitClipChanges } from "./libraryHost";
import type { LibraryChange } from "./libraryChanges";

export const DEFAULT_RETENTION_DAYS = 90;
export const BACKGROUND_INTERVAL_MS = 3_600_000;
export const PAGE_SIZE = 200;
/** Merged clips stored, and merged-away clips removed, per transaction by the duplicate merge. */
const MERGED_PER_COMMIT = 100;
const OUTBOX_PER_CALL = 50;
export const PIXEL_HASHES_KEY = "imagePixelHashes";

export type SettingsLike = Record<string, unknown>;

/** What the upkeep needs from the clip store. */
export interface MaintenanceHost {
  readonly storage: PageStorage & TextSealer;
  readonly blobStore: BlobStoreClient;
  /** Inside the desktop application (the one-time passes run only there). */
  readonly desktop: boolean;
  /** The store's one clock. */
  now(): Date;
  tick(): LamportClock;
  group(): GroupKey;
  settings(): SettingsLike;
  /**
   * Sets these settings keys: the record in memory, its listeners, the stored record (these keys
   * alone) and the other windows.
   */
  saveSettings(changes: SettingsLike): Promise<void>;
  refresh(): Promise<void>;
  publish(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
  /** Reloads clips into the projection (gone ones leave it), without telling other pages. */
  reload(ids: readonly string[]): Promise<void>;
  /** Tells the other pages that clips changed. */
  announce(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
  push(): void;
  /** Ids hard-deleted from Trash: out of the store's Trash list and enrichment cache. */
  trashDropped(ids: readonly string[]): void;
  /** Moves clips to Trash in one batch; answers the ids moved. */
  remove(ids: readonly string[], preloaded: readonly Clip[]): Promise<string[]>;
  /** The store's pixel-hash cache, blob id to hash (null: could not be had). */
  readonly pixelHashes: Map<string, string | null>;
  pixelHashOf(clip: Clip): Promise<string | undefined>;
  fingerprintOf(clip: Clip): Promise<Uint8Array | undefined>;
  /** A clip's text: its blob when it has one, else its content. */
  textOf(clip: Clip): Promise<string>;
  /** Starts the embedding backfill when the settings allow it. */
  backfillEmbeddings?(): void;
  /** The launch's backfill: under the power policy, retrying a failed run. */
  backfillIfAllowed?(): void;
  /** Moves inline link-preview pictures into blobs; answers how many rows changed. */
  migrateLinkPreviewImages?(): Promise<number>;
  /** The pending enrichment pass. */
  enrichPending?(): Promise<void>;
  /** Device sync; every operation does nothing while sync is not running. */
  sync?: {
    restart?(reason: string): Promise<void>;
    setStatus?(status: string): void;
    rekeyBlobs?(reason: string): Promise<void>;
  };
  /** The page's local storage, for the settings kept there by earlier versions. */
  localStore?: Pick<Storage, "getItem" | "removeItem"> | null;
  setInterval?: (run: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
}

export interface CleanupReport extends DerivedCleanup {
  blobs: number;
}

const isEmptyText = (text: string) => text === "";
const withoutBlob = (clip: Clip) =>
  clip.blob === undefined && clip.type !== "image" && clip.type !== "file";

/**
 * A stored settings record upgraded as a reload reads it: the older Drive switch moves to the
 * backup key, and alerts are turned off once. `changes` holds only the keys that moved.
 */
export function upgradeSettingsRecord(stored: SettingsLike): {
  record: SettingsLike;
  changes: SettingsLike;
} {
  const changes: SettingsLike = {};
  if (stored.googleDriveSyncEnabled === true && stored.googleDriveBackupEnabled !== true) {
    changes.googleDriveBackupEnabled = true;
    changes.googleDriveSyncEnabled = false;
  }
  if (stored.hudOffByDefault !== true) {
    changes.hudEnabled = false;
    changes.hudOffByDefault = true;
  }
  return { record: { ...stored, ...changes }, changes };
}

export class LibraryMaintenance {
  private timer: unknown = null;
  private background: Promise<void> | null = null;
  private readonly pace = pacer();
  /** Fingerprint comparisons the last duplicate merge made. */
  lastComparisons = 0;

  constructor(private readonly host: MaintenanceHost) {}

  private nowMs(): number {
    return this.host.now().getTime();
  }

  private retentionDays(): number {
    const days = this.host.settings().retentionDays;
    return typeof days === "number" && Number.isFinite(days) && days >= 0
      ? days
      : DEFAULT_RETENTION_DAYS;
  }

  // ---- Trash, expiry and retention --------------------------------------------------------

  /** Deletes for good what has been in Trash for 720 hours; answers the count. */
  async sweepExpiredTrash(): Promise<number> {
    const { storage } = this.host;
    try {
      const before = isoTime(new Date(this.nowMs() - TRASH_KEEP_MS));
      const ids = await storage.listTrashedBefore(before);
      if (ids.length === 0) return 0;
      await storage.deleteClips(ids);
      this.host.trashDropped(ids);
      this.host.push();
      return ids.length;
    } catch (error) {
      logWarn("trash.sweep.failed", {}, error);
      return 0;
    }
  }

  private async pruneBlobs(): Promise<number> {
    try {
      return await collectUnreferencedBlobs(this.host.storage, this.host.blobStore, this.nowMs());
    } catch (error) {
      logWarn("blobs.prune.failed", { reason: "maintenance" }, error);
      return 0;
    }
  }

  /** Expired clips, clips outside the retention window, Trash past its time, orphaned blobs. */
  async pruneHistory(): Promise<number> {
    const days = this.retentionDays();
    const pruned = await this.host.storage.prune({
      ...(days > 0 ? { maxAgeMs: days * ONE_DAY_MS } : {}),
      now: this.nowMs(),
    });
    await this.sweepExpiredTrash();
    await this.pruneBlobs();
    return pruned;
  }

  /** Live unpinned clips older than `days` (0 keeps everything). */
  async clipsOutsideRetention(days: number): Promise<number> {
    if (!(days > 0)) return 0;
    return this.host.storage.countOutsideRetention(days * ONE_DAY_MS, this.nowMs());
  }

  async cleanupStorage(): Promise<CleanupReport> {
    await this.pruneHistory();
    const derived = await this.host.storage
      .garbageCollectDerived()
      .catch(() => ({ enrichment: 0, search: 0, embeddings: 0 }));
    const blobs = await this.pruneBlobs();
    await this.host.refresh();
    return { blobs, ...derived };
  }

  storageUsage(): Promise<StorageUsage> {
    return this.host.storage.storageUsage();
  }

  /** Moves every clip that is not in Trash there, a page of 200 at a time; answers the ids. */
  async clearAll(): Promise<string[]> {
    const moved: string[] = [];
    // From the empty id on: a first page without one comes in list order, not id order, and the
    // pages after it skipped every clip below its last id.
    let afterId = "";
    for (;;) {
      const page = await this.host.storage.listClips({
        includeExpired: true,
        limit: PAGE_SIZE,
        afterId,
      });
      if (page.length === 0) break;
      afterId = page[page.length - 1]!.id;
      moved.push(
        ...(await this.host.remove(
          page.map((clip) => clip.id),
          page,
        )),
      );
      if (page.length < PAGE_SIZE) break;
    }
    return moved;
  }

  // ---- duplicate merge --------------------------------------------------------------------

  async dedupeLibrary(): Promise<{ groups: number; removed: number; merged: number }> {
    const { storage } = this.host;
    const result = { groups: 0, removed: 0, merged: 0 };
    try {
      const stored = await storage.loadImagePixelHashes().catch(() => ({}));
      for (const [blobId, hash] of Object.entries(stored)) {
        if (!this.host.pixelHashes.has(blobId) && (typeof hash === "string" || hash === null)) {
          this.host.pixelHashes.set(blobId, hash);
        }
      }
      if ((this.host.settings().duplicateBehavior ?? "bump") !== "bump") return result;
      const hashes = await storage.duplicateContentHashes();
      // Read a page at a time, as every whole-library pass reads: one read of thousands of clips
      // is one long task of the page.
      const byHash: Clip[] = [];
      for (const part of chunks(hashes, PAGE_SIZE))
        byHash.push(...(await storage.findByHashes(part)));
      const images: Clip[] = [];
      await this.visit({ types: ["image"] }, async (page) => {
        images.push(...page);
      });
      const candidates = new Map<string, Clip>();
      for (const clip of byHash) candidates.set(clip.id, clip);
      if (images.length >= 2) for (const clip of images) candidates.set(clip.id, clip);
      const plan = await planDuplicateGroups([...candidates.values()], {
        pixelHashOf: (clip) => this.host.pixelHashOf(clip),
        fingerprintOf: (clip) => this.host.fingerprintOf(clip),
      });
      this.lastComparisons = plan.comparisons;
      const now = isoTime(this.host.now());
      const keepers: Clip[] = [];
      const synced: string[] = [];
      const local: string[] = [];
      for (const [keeper, ...others] of plan.groups) {
        if (!keeper || others.length === 0) continue;
        const merged = mergedSurvivor(keeper, others, this.host, now);
        if (merged) keepers.push(merged);
        (isSyncable(keeper) ? synced : local).push(...others.map((clip) => clip.id));
        result.groups += 1;
        result.removed += others.length;
      }
      result.merged = keepers.length;
      // A slice at a time: making the statements of a thousand merged clips in one go held the
      // page for tens of milliseconds. Each slice keeps its clips with their outbox rows.
      for (const slice of chunks(keepers, MERGED_PER_COMMIT)) {
        await commitClipChanges(storage, slice);
      }
      for (const slice of chunks(synced, MERGED_PER_COMMIT)) await storage.deleteClips(slice);
      // Copies that never left this device: nothing for other devices to delete.
      for (const slice of chunks(local, MERGED_PER_COMMIT)) {
        await storage.hardDelete(slice);
        await storage.recordPurged(slice, this.nowMs(), "local").catch(() => undefined);
      }
      const cache: Record<string, unknown> = {};
      for (const [blobId, hash] of this.host.pixelHashes) cache[blobId] = hash;
      await storage.saveImagePixelHashes(cache).catch(() => undefined);
      if (result.removed > 0) {
        logDebug("library.dedupe", result);
        // Only the merged clips changed: reloading those gives the projection a full refresh
        // would, without reading a large library again in one go.
        const removed = [...synced, ...local];
        const kept = keepers.map((clip) => clip.id);
        await this.host.reload([...removed, ...kept]);
        await this.host.announce(removed, "delete");
        if (kept.length > 0) await this.host.announce(kept, "upsert");
      }
      return result;
    } catch (error) {
      logError("library.dedupe.failed", {}, error);
      return result;
    }
  }

  /**
   * Device sync's call when it folds one copy of a clip into another: the survivor takes the
   * loser's later use, pin, collections, liveness and expiry. Answers whether it changed.
   */
  async keepSurvivor(survivorId: string, loser: LoserState): Promise<boolean> {
    const now = isoTime(this.host.now());
    const next = await collapseInto(this.host.storage, this.host, survivorId, loser, now);
    if (!next) return false;
    this.host.push();
    await this.host.publish([survivorId], "upsert");
    return true;
  }

  // ---- repair passes ----------------------------------------------------------------------

  /** Every clip the filter keeps, visited 200 at a time in id order. */
  private async visit(
    query: { types?: string[] },
    each: (clips: Clip[]) => Promise<void>,
  ): Promise<void> {
    // From the empty id on, so every page is in id order (see clearAll).
    let afterId = "";
    for (;;) {
      const page = await this.host.storage.listClips({ ...query, limit: PAGE_SIZE, afterId });
      if (page.length === 0) return;
      afterId = page[page.length - 1]!.id;
      await each(page);
      if (page.length < PAGE_SIZE) return;
    }
  }

  /** Stores real changes with the outbox rows of the syncable ones, pushes and publishes. */
  private async writeRepaired(clips: readonly Clip[]): Promise<void> {
    if (clips.length === 0) return;
    await commitClipChanges(this.host.storage, clips);
    this.host.push();
    await this.host.publish(
      clips.map((clip) => clip.id),
      "upsert",
    );
  }

  private async setFlag(flag: string): Promise<void> {
    await this.host.saveSettings({ [flag]: true });
  }

  private async once(flag: string, failure: string, pass: () => Promise<void>): Promise<boolean> {
    if (!this.host.desktop || this.host.settings()[flag] === true) return false;
    try {
      await pass();
      await this.setFlag(flag);
      return true;
    } catch (error) {
      logError(failure, {}, error);
      return false;
    }
  }

  /** Takes the snippet mark off text that another application's copy made a snippet by mistake. */
  async clearAutoPromotedSnippets(): Promise<number> {
    try {
      let count = 0;
      const now = isoTime(this.host.now());
      // A page at a time in id order: snippets are few, but a library can hold any number.
      for (let afterId = ""; ;) {
        const page = await this.host.storage.snippetMarkedClips(afterId, PAGE_SIZE);
        if (page.length === 0) break;
        afterId = page[page.length - 1]!.id;
        const changed: Clip[] = [];
        for (const clip of page) {
          const app = (clip.meta.sourceApp ?? "").trim();
          if (app === "" || app === "Tarno") continue;
          const s = clip.meta.snippet ?? {};
          const bare =
            !s.folder &&
            !s.abbreviation &&
            !(s.aliases && s.aliases.length > 0) &&
            !(s.allowedApps && s.allowedApps.length > 0) &&
            !(s.variables && Object.keys(s.variables).length > 0);
          if (!bare) continue;
          if (hasPlaceholders(await this.host.textOf(clip))) continue;
          const { snippet: _mark, ...meta } = clip.meta;
          changed.push(applyFieldChange(clip, { meta }, this.host.tick(), now));
        }
        await this.writeRepaired(changed);
        count += changed.length;
        if (page.length < PAGE_SIZE) break;
      }
      logDebug("library.autoSnippets.cleared", { count });
      return count;
    } catch (error) {
      logError("library.autoSnippets.failed", {}, error);
      return 0;
    }
  }

  /** Code clips the classifier now calls text become text; answers how many changed. */
  private async recheckCode(): Promise<number> {
    let count = 0;
    const now = isoTime(this.host.now());
    await this.visit({ types: ["code"] }, async (page) => {
      const changed: Clip[] = [];
      for (const clip of page) {
        await this.pace();
        if (clip.sensitive || clip.meta.typeOverridden || clip.meta.languageOverridden) continue;
        const text = await this.host.textOf(clip);
        const found = classifyClip({
          content: text,
          ...(clip.meta.mime !== undefined ? { mime: clip.meta.mime } : {}),
        });
        if (found.type !== "text") continue;
        if (clip.meta.aiTypeSuggested === true && looksLikeCodeLoosely(text)) continue;
        const { language: _l, languageOverridden: _o, aiTypeSuggested: _a, ...rest } = clip.meta;
        const meta: ClipMeta = { ...rest, intentAction: "search" };
        changed.push(
          applyFieldChange(
            clip,
            { type: "text", hash: contentHashOr("text", text, clip.hash), meta },
            this.host.tick(),
            now,
          ),
        );
      }
      await this.writeRepaired(changed);
      count += changed.length;
    });
    return count;
  }

  async retypeMisreadCode(): Promise<boolean> {
    return this.once("codeTypesRechecked", "library.codeRecheck.failed", async () => {
      const count = await this.recheckCode();
      logDebug("library.codeRecheck", { count });
    });
  }

  async restoreLostContent(): Promise<boolean> {
    return this.once("lostContentRestored", "library.contentRestore.failed", async () => {
      const { storage } = this.host;
      let count = 0;
      const now = isoTime(this.host.now());
      await this.visit({}, async (page) => {
        const changed: Clip[] = [];
        for (const clip of page) {
          await this.pace();
          if (!withoutBlob(clip) || !isEmptyText(await this.host.textOf(clip))) continue;
          const preview = clip.preview.trim();
          if (!hashMatchesAnyType(preview, clip.hash)) continue;
          changed.push(
            applyFieldChange(
              clip,
              { content: storage.seal(this.host.group(), preview) },
              this.host.tick(),
              now,
            ),
          );
        }
        await this.writeRepaired(changed);
        count += changed.length;
      });
      const retyped = count > 0 ? await this.recheckCode() : 0;
      logDebug("library.contentRestore", { count, retyped });
    });
  }

  async refetchLostBodies(): Promise<boolean> {
    return this.once("lostBodiesRefetched", "library.lostBodies.failed", async () => {
      let empty = 0;
      await this.visit({}, async (page) => {
        for (const clip of page) {
          // Unsealing a page of 200 clips without a pause held the page for hundreds of ms.
          await this.pace();
          if (!isSyncable(clip) || !withoutBlob(clip)) continue;
          if (isEmptyText(await this.host.textOf(clip))) empty += 1;
        }
      });
      if (empty > 0) {
        try {
          await this.host.storage.rewindSyncVector();
        } catch (error) {
          // A page without device sync has no vector to rewind.
          if (!(error instanceof Error && error.message === SYNC_UNAVAILABLE)) throw error;
        }
      }
      logDebug("library.lostBodies", { empty });
    });
  }

  async resendProvenBodies(): Promise<boolean> {
    return this.once("provenBodiesResent", "library.provenBodies.failed", async () => {
      let queued = 0;
      await this.visit({}, async (page) => {
        const proven: Clip[] = [];
        for (const clip of page) {
          await this.pace();
          if (!isSyncable(clip) || !withoutBlob(clip)) continue;
          const text = await this.host.textOf(clip);
          if (text.trim() !== "" && hashMatchesAnyType(text, clip.hash)) proven.push(clip);
        }
        // In parts: the outbox rows of a whole page of clips were made in one long task.
        for (const part of chunks(proven, OUTBOX_PER_CALL)) {
          await this.host.storage.enqueueOutboxMany(
            part.map((clip) => ({ kind: "clip", clip: clip as never })),
          );
          await this.pace();
        }
        queued += proven.length;
      });
      if (queued > 0) this.host.push();
      logDebug("library.provenBodies", { queued });
    });
  }

  async restoreLowPowerDefaults(): Promise<boolean> {
    const settings = this.host.settings();
    if (!this.host.desktop || settings.lowPowerDefaultsRestored === true) return false;
    const changes: SettingsLike = {};
    if (settings.aiMinimumBatteryPercent === 0) changes.aiMinimumBatteryPercent = 20;
    if (settings.aiPauseOnThermalPressure === false) changes.aiPauseOnThermalPressure = true;
    await this.host.saveSettings({ ...changes, lowPowerDefaultsRestored: true });
    logDebug("lowPower.defaults.restored", changes);
    return true;
  }

  /** Moves values earlier versions kept in local storage into the settings record. */
  async migrateLocalStorageSettings(): Promise<boolean> {
    const store = this.host.localStore;
    if (!store) return false;
    const read = (key: string): unknown => {
      try {
        const raw = store.getItem(key);
        return raw === null ? undefined : (JSON.parse(raw) as unknown);
      } catch {
        // An unreadable value counts as absent; a bare word may be stored unquoted.
        try {
          return store.getItem(key) ?? undefined;
        } catch {
          return undefined;
        }
      }
    };
    const settings = this.host.settings();
    const next: SettingsLike = {};
    const seen: string[] = [];
    const emptyList = (value: unknown) => !Array.isArray(value) || value.length === 0;
    const isObject = (value: unknown): value is Record<string, unknown> =>
      typeof value === "object" && value !== null && !Array.isArray(value);
    let moved = false;
    const lists: [string, string][] = [
      ["tarno.saved-searches.v1", "savedSearches"],
      ["tarno.pinned-order.v1", "pinnedOrder"],
    ];
    for (const [key, field] of lists) {
      const value = read(key);
      if (value === undefined) continue;
      seen.push(key);
      if (Array.isArray(value) && emptyList(settings[field])) {
        next[field] = value;
        moved = true;
      }
    }
    const density = read("tarno.library-density");
    if (density !== undefined) {
      seen.push("tarno.library-density");
      if (density === "compact" || density === "comfortable") {
        next.libraryDensity = density;
        moved = true;
      }
    }
    for (const [key, field] of [
      ["tarno.macos", "macIntegration"],
      ["tarno.windows", "windowsIntegration"],
    ] as const) {
      const value = read(key);
      if (value === undefined) continue;
      seen.push(key);
      if (isObject(value)) {
        next[field] = { ...(isObject(settings[field]) ? settings[field] : {}), ...value };
        moved = true;
      }
    }
    for (const key of seen) {
      try {
        store.removeItem(key);
      } catch {
        // Left for the next start.
      }
    }
    if (moved) await this.host.saveSettings(next);
    return moved;
  }

  // ---- the background run -----------------------------------------------------------------

  /** The hourly step: sweep Trash (then orphaned blobs) and backfill embeddings. */
  async hourly(): Promise<void> {
    const swept = await this.sweepExpiredTrash();
    if (swept > 0) await this.pruneBlobs();
    this.host.backfillEmbeddings?.();
  }

  /** Once per page; the promise settles when the awaited steps are done. */
  runBackgroundWork(): Promise<void> {
    this.background ??= this.runOnce();
    return this.background;
  }

  /** The steps started without waiting, for tests and the benchmark to await. */
  private detached: Promise<unknown>[] = [];

  whenIdle(): Promise<unknown> {
    return Promise.allSettled(this.detached);
  }

  private async runOnce(): Promise<void> {
    const host = this.host;
    await this.pruneHistory().catch((error: unknown) => logWarn("library.prune.failed", {}, error));
    if (host.migrateLinkPreviewImages) {
      this.detached.push(
        host
          .migrateLinkPreviewImages()
          .then((moved) => (moved > 0 ? host.refresh() : undefined))
          .catch((error: unknown) => logWarn("linkPreview.migrate.failed", {}, error)),
      );
    }
    const every = host.setInterval ?? ((run, ms) => setInterval(run, ms));
    this.timer = every(() => void this.hourly().catch(() => undefined), BACKGROUND_INTERVAL_MS);
    await this.clearAutoPromotedSnippets();
    await this.retypeMisreadCode();
    await this.restoreLostContent();
    await this.refetchLostBodies();
    await this.resendProvenBodies();
    this.detached.push(
      host.storage
        .garbageCollectDerived()
        .catch((error: unknown) => logWarn("library.derived.failed", {}, error)),
    );
    if (host.enrichPending) {
      this.detached.push(
        host.enrichPending().catch((error: unknown) => logWarn("enrich.pending.failed", {}, error)),
      );
    }
    if (host.desktop) {
      try {
        await host.sync?.restart?.("launch");
      } catch (error) {
        logError("sync.start.failed", {}, error);
        host.sync?.setStatus?.("error");
      }
      if (host.backfillIfAllowed) host.backfillIfAllowed();
      else host.backfillEmbeddings?.();
      this.detached.push(
        (host.sync?.rekeyBlobs?.("startup") ?? Promise.resolve()).catch((error: unknown) =>
          logWarn("blobs.rekey.failed", { reason: "startup" }, error),
        ),
      );
    }
    this.detached.push(
      this.dedupeLibrary().catch((error: unknown) => logWarn("library.dedupe.failed", {}, error)),
    );
  }

  /** Stops the hourly timer. */
  stop(): void {
    if (this.timer === null) return;
    (this.host.clearInterval ?? ((handle) => clearInterval(handle as never)))(this.timer);
    this.timer = null;
  }
}
