// Capture intake: the capture owner's claim on clipboard changes, the queue every change waits in
// (one at a time, its progress told to the other pages), and the commit of one capture with its
// thumbnails, its outcome reported to the core and the library told.
import type { CaptureInput } from "@tarno/core/capture";
import { perceptualHashOf } from "@tarno/core/images";
import { canvasSurface } from "@tarno/core/canvas-surface";
import { utf8Length } from "@tarno/core/shared";
import { invokeRaw } from "../bridge";
import type { CapturePhase } from "../capture/announce";
import {
  ignoredReasonText,
  ingestCapture,
  isSyncable,
  type CaptureContext,
  type CaptureOutcome,
} from "../capture/commit";
import {
  captureThumbnails,
  describePayload,
  resolveBytesTicket,
  toCaptureInput,
  traceCapture,
  type CaptureThumbnails,
  type ClipPayload,
} from "../capture/payload";
import { errorCategoryOf } from "../errors/categories";
import { logWarn } from "../errors/log";
import { SerialQueue } from "../foundations/serialQueue";
import { invokeNative } from "../errors/invokeNative";
import { listenEvent, platform } from "../platform/adapter";
import type { CaptureHud } from "./captureHud";
import type { LibraryChange } from "./libraryChanges";
import type { ClipRepoEngine, Settings } from "./repoEngine";

export const CAPTURE_SLOW_MS = 15_000;
export const CAPTURE_PROGRESS_EVENT = "tarno://capture-progress";
export const DUPLICATE_IGNORED_REASON = "duplicate ignored within the configured window";

export interface CaptureIntakeHost {
  engine(): ClipRepoEngine;
  settings(): Settings;
  tick(): { counter: number; deviceId: string };
  now: () => Date;
  desktop: boolean;
  surface: string;
  emit(event: string, payload: unknown): Promise<void>;
  /** Keeps a listener's stop for the store's close. */
  keep(stop: () => void): void;
  hud: CaptureHud;
  refreshClipIds(ids: readonly string[]): Promise<void>;
  broadcast(ids: readonly string[], operation: LibraryChange["operation"]): Promise<void>;
  saveThumbnail(id: string, size: "list" | "card", bytes: Uint8Array): Promise<unknown>;
  runHudAction(action: string, clipId: string): Promise<void>;
  /** The storage upkeep the capture owner runs once per process. */
  maintenance?: () => Promise<void>;
  /** This page owns capture: device sync follows it. */
  becameOwner(): void;
  /** Runs after the owner's storage upkeep has started: the library's background work. */
  ownerStarted(): void;
  /** Device sync, when the page has it: something changed that it should send. */
  push(): void;
  /** Queues a stored clip's AI work, when the page has the job queue. */
  queueAi(id: string): void;
}

export class CaptureIntake {
  readonly queue = new SerialQueue();
  depth = 0;
  private deviceNameCache: string | null = null;

  constructor(private readonly host: CaptureIntakeHost) {}

  async subscribe(): Promise<void> {
    const host = this.host;
    if (!host.desktop) return;
    if (host.surface !== "main") {
      traceCapture("listener.skip", { reason: "ineligible-surface", surface: host.surface });
      return;
    }
    let stop: (() => void) | null = null;
    try {
      stop = listenEvent<ClipPayload>("clipboard://changed", (payload) => {
        traceCapture("event.received", describePayload(payload));
        void this.enqueue(payload).catch(() => undefined);
      });
      const claim = await invokeNative<{ isOwner: boolean; pending: ClipPayload[] }>(
        "claim_capture_owner",
        {},
        { isOwner: false, pending: [] },
      ).catch(() => ({ isOwner: false, pending: [] as ClipPayload[] }));
      if (!claim.isOwner) {
        stop();
        traceCapture("listener.skip", { reason: "not-capture-owner", surface: host.surface });
        return;
      }
      host.keep(stop);
      traceCapture("listener.install", { surface: host.surface, drained: claim.pending.length });
      for (const payload of claim.pending) void this.enqueue(payload).catch(() => {});
      host.keep(
        listenEvent<{ action: string; clipId: string }>("tarno://hud-action", (event) => {
          void host.runHudAction(event.action, event.clipId);
        }),
      );
      host.becameOwner();
      void this.runMaintenanceOnce();
      host.ownerStarted();
    } catch (error) {
      stop?.();
      traceCapture("listener.failed", {}, error);
    }
  }

  /** Storage upkeep that no tray page runs here: once per process, by the capture owner. */
  private async runMaintenanceOnce(): Promise<void> {
    const marker = "tarno.storageMaintenance";
    try {
      if (sessionStorage.getItem(marker) === "done") return;
    } catch {
      // Without session storage the upkeep runs once per page load.
    }
    try {
      await (this.host.maintenance ?? (() => this.host.engine().storage.runMaintenance?.()))();
      try {
        sessionStorage.setItem(marker, "done");
      } catch {
        // See above.
      }
    } catch (error) {
      logWarn("storage.maintenance.failed", {}, error);
    }
  }

  enqueue(payload: ClipPayload): Promise<CaptureOutcome> {
    this.depth += 1;
    const summary = describePayload(payload);
    this.broadcastProgress("saving");
    traceCapture("queue.enqueue", { depth: this.depth, summary });
    return this.queue.run(
      async () => {
        traceCapture("queue.start", { depth: this.depth, summary });
        try {
          const outcome = await this.capturePayload(payload);
          this.broadcastProgress(outcome);
          return outcome;
        } catch (error) {
          traceCapture("queue.failed", { summary }, error);
          this.broadcastProgress("failed");
          throw error;
        } finally {
          this.depth = Math.max(0, this.depth - 1);
          traceCapture("queue.done", { depth: this.depth, summary });
        }
      },
      {
        slowAfterMs: CAPTURE_SLOW_MS,
        onSlow: () => {
          traceCapture("queue.slow", { afterMs: CAPTURE_SLOW_MS, depth: this.depth, summary });
          this.broadcastProgress("slow");
        },
      },
    );
  }

  async capturePayload(payload: ClipPayload): Promise<CaptureOutcome> {
    this.host.engine();
    const resolved = await resolveBytesTicket(payload, async (ticket) => {
      const body = await invokeNative<ArrayBuffer | Uint8Array | null>(
        "take_capture_bytes",
        { ticket },
        null,
      );
      return body instanceof Uint8Array ? body : new Uint8Array(body ?? new ArrayBuffer(0));
    });
    traceCapture("payload.convert", describePayload(resolved));
    const input = toCaptureInput(resolved);
    try {
      return await this.capture(input, captureThumbnails(resolved));
    } catch (error) {
      traceCapture("failed", {}, error);
      void platform.capture
        .reportOutcome(
          resolved.sourceAppName ?? resolved.sourceApp,
          `capture failed (${errorCategoryOf(error)})`,
        )
        .catch(() => undefined);
      throw error;
    }
  }

  broadcastProgress(phase: CapturePhase): void {
    if (!this.host.desktop) return;
    const queued = this.depth;
    this.host.hud.announceCapture(phase, queued);
    void this.host.emit(CAPTURE_PROGRESS_EVENT, { phase, queued }).catch(() => undefined);
  }

  private context(): CaptureContext {
    const engine = this.host.engine();
    return {
      group: engine.group,
      tick: () => this.host.tick(),
      settings: this.host.settings(),
      now: this.host.now,
      blobStore: engine.blobStore,
    };
  }

  private async reportOutcome(sourceApp: string | undefined, reason: string | null) {
    if (!this.host.desktop) return;
    await platform.capture.reportOutcome(sourceApp ?? null, reason).catch(() => undefined);
  }

  /** Decides, de-duplicates and commits one capture; fails on storage errors. */
  async capture(given: CaptureInput, thumbnails?: CaptureThumbnails): Promise<CaptureOutcome> {
    const engine = this.host.engine();
    const source = given.sourceAppName ?? given.sourceApp;
    traceCapture("start", {
      sourceApp: given.sourceApp,
      isImage: given.isImage,
      isFile: given.isFile,
      mime: given.mime,
      bytes: given.bytes ?? given.blobContent?.length ?? utf8Length(given.content),
      blobBytes: given.blobContent?.length,
      dimensions: given.dimensions,
    });
    let input: CaptureInput = given.sourceDevice
      ? given
      : { ...given, sourceDevice: await this.deviceName() };
    if (
      input.isImage &&
      !input.perceptualHash &&
      /^data:image\/[^;,]*;base64,/i.test(input.content)
    ) {
      const hashed = await perceptualHashOf(input.content, canvasSurface()).catch(() => null);
      if (hashed?.ok && hashed.value) input = { ...input, perceptualHash: hashed.value };
    }
    traceCapture("build");
    traceCapture("ingest.start");
    const result = await ingestCapture(engine.storage, input, this.context());
    traceCapture("ingest.done", { stored: result.clip !== null });
    if (result.ignored) {
      const reason = ignoredReasonText(result.ignored);
      traceCapture("ignored", { reason, sourceApp: input.sourceApp, mime: input.mime });
      await this.reportOutcome(source, reason);
      return "ignored";
    }
    const clip = result.clip;
    if (!clip) {
      traceCapture("duplicate", { sourceApp: input.sourceApp, mime: input.mime });
      await this.reportOutcome(source, DUPLICATE_IGNORED_REASON);
      return "duplicate";
    }
    traceCapture("stored", {
      id: clip.id.slice(0, 8),
      type: clip.type,
      blobId: clip.blob?.id.slice(0, 12),
      blobBytes: clip.blob?.bytes,
      synced: isSyncable(clip),
    });
    await this.reportOutcome(source, null);
    if (clip.type === "image" && thumbnails) {
      if (thumbnails.list)
        await this.host.saveThumbnail(clip.id, "list", thumbnails.list).catch(() => {});
      if (thumbnails.card)
        await this.host.saveThumbnail(clip.id, "card", thumbnails.card).catch(() => {});
    }
    this.host.hud.captured(clip);
    traceCapture("refresh.start", { id: clip.id.slice(0, 8) });
    await this.host.refreshClipIds([clip.id]);
    traceCapture("refresh.done");
    this.host.push();
    await this.host.broadcast([clip.id], "upsert");
    this.host.queueAi(clip.id);
    return "saved";
  }

  /** The name new clips carry as their source device. */
  async deviceName(): Promise<string> {
    if (this.deviceNameCache) return this.deviceNameCache;
    const fallback = "Linux PC";
    let name = fallback;
    if (this.host.desktop) {
      name =
        (await invokeNative<string | null>("computer_name", {}, null).catch(() => null)) ||
        fallback;
    }
    this.deviceNameCache = name;
    return name;
  }

  /** A picture chosen in the composer; it passes the capture switches. */
  async addImage(image: {
    dataUrl: string;
    bytes: Uint8Array;
    mime: string;
    dimensions?: string;
  }): Promise<CaptureOutcome> {
    const pixelHash = await this.pixelHashOfBytes(image.bytes);
    const input: CaptureInput = {
      content: image.dataUrl,
      isImage: true,
      isFile: false,
      explicit: true,
      blobContent: image.bytes,
      mime: image.mime,
      bytes: image.bytes.length,
      ...(image.dimensions ? { dimensions: image.dimensions } : {}),
      ...(pixelHash ? { pixelHash } : {}),
      sourceApp: "Tarno",
      concealed: false,
      transient: false,
    };
    return this.capture(input);
  }

  async pixelHashOfBytes(bytes: Uint8Array): Promise<string | undefined> {
    if (!this.host.desktop) return undefined;
    try {
      const answer = await invokeRaw<string | null>("image_pixel_hash_of", bytes);
      return answer ?? undefined;
    } catch {
      return undefined;
    }
  }
}
