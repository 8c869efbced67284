// The AI job queue: one background enrichment job per newly saved clip, held back by the power
// gate and re-checked every 30 s while the policy refuses, with a snapshot the settings and
// clip-detail views follow. Jobs live in memory only; the launch sweep covers what a restart
// forgot.
import type { Clip } from "@tarno/core/clip";
import type { AiFeedbackEntry, ClipAiEnrichment } from "@tarno/core/records";
import { classifyAiFailure, type AiFailureKind } from "@tarno/core/shared";
import type { IdleScheduler } from "./powerGate";

export type AiJobState = "queued" | "running" | "failed";

export interface AiJob {
  readonly clipId: string;
  readonly state: AiJobState;
  readonly attempt: number;
  readonly failure?: AiFailureKind;
}

export const POWER_RECHECK_MS = 30_000;
export const IDLE_TIMEOUT_MS = 30_000;
export const CORRECTIONS_KEY = "tarno.aiCorrections";

export interface AiJobSettings {
  aiEnrichmentEnabled?: boolean;
  aiOcrEnabled?: boolean;
  aiClassificationEnabled?: boolean;
  aiTranslationEnabled?: boolean;
  aiLinkMetadataEnabled?: boolean;
  aiOnlyWhileIdle?: boolean;
}

export interface AiJobHost {
  settings(): AiJobSettings;
  storage: {
    getClip(id: string): Promise<Clip | null>;
    getClipAiEnrichment(id: string): Promise<ClipAiEnrichment | null>;
    saveClipAiEnrichment?(record: ClipAiEnrichment): Promise<void>;
    deleteClipAiEnrichment?(id: string): Promise<void>;
    saveAiFeedback(entry: AiFeedbackEntry): Promise<void>;
  };
  cachedClip(id: string): Clip | undefined;
  /** `enrichForSearch`. */
  enrich(clip: Clip): Promise<void>;
  /** Refreshes the clip in the store and tells the other windows. */
  onEnriched(id: string): Promise<void>;
  publish(ids: readonly string[]): Promise<void>;
  refreshSemanticIndex(): Promise<void>;
  now(): string;
  /** The power gate, asked with the idle flag. */
  workAllowed(idle: boolean): Promise<boolean>;
  /** Idle callbacks, when the page offers them. */
  requestIdle?: IdleScheduler;
  localStore?: (Pick<Storage, "getItem"> & Partial<Pick<Storage, "setItem">>) | null;
}

export class AiJobQueue {
  private readonly jobs = new Map<string, AiJob>();
  private snapshot: readonly AiJob[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly waits = new Set<ReturnType<typeof setTimeout>>();
  /** Clips whose job is scheduled, waiting on the gate or running. */
  private readonly active = new Set<string>();
  private closed = false;

  constructor(private readonly host: AiJobHost) {}

  /** Stops the waits of refused jobs; nothing runs afterwards. */
  close(): void {
    this.closed = true;
    for (const wait of this.waits) clearTimeout(wait);
    this.waits.clear();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getSnapshot(): readonly AiJob[] {
    return this.snapshot;
  }

  private notify(): void {
    this.snapshot = [...this.jobs.values()];
    for (const listener of [...this.listeners]) listener();
  }

  queue(clipId: string): void {
    const settings = this.host.settings();
    if (settings.aiEnrichmentEnabled === false) return;
    if (this.host.cachedClip(clipId)?.sensitive === true) return;
    const anyOn = [
      settings.aiOcrEnabled,
      settings.aiClassificationEnabled,
      settings.aiTranslationEnabled,
      settings.aiLinkMetadataEnabled,
    ].some((on) => on !== false);
    if (!anyOn) return;
    if (this.active.has(clipId)) {
      // The clip's job is on its way; a second one would read and write the same clip at once.
      if (!this.jobs.has(clipId)) {
        this.jobs.set(clipId, { clipId, state: "queued", attempt: 1 });
        this.notify();
      }
      return;
    }
    const attempt = (this.jobs.get(clipId)?.attempt ?? 0) + 1;
    this.jobs.set(clipId, { clipId, state: "queued", attempt });
    this.active.add(clipId);
    this.notify();
    this.schedule(clipId);
  }

  retry(clipId: string): void {
    this.queue(clipId);
  }

  private schedule(clipId: string): void {
    const onlyIdle = this.host.settings().aiOnlyWhileIdle === true;
    if (onlyIdle && this.host.requestIdle) {
      this.host.requestIdle((idle) => void this.run(clipId, idle), IDLE_TIMEOUT_MS);
      return;
    }
    queueMicrotask(() => void this.run(clipId, !onlyIdle));
  }

  private async run(clipId: string, idle: boolean): Promise<void> {
    if (this.closed) return;
    const allowed = await this.host.workAllowed(idle).catch(() => true);
    // The store may have closed while the gate decided.
    if (this.closed) return;
    if (!allowed) {
      const wait = setTimeout(() => {
        this.waits.delete(wait);
        this.schedule(clipId);
      }, POWER_RECHECK_MS);
      this.waits.add(wait);
      return;
    }
    try {
      await this.work(clipId);
    } finally {
      this.active.delete(clipId);
    }
  }

  private async work(clipId: string): Promise<void> {
    const clip =
      this.host.cachedClip(clipId) ?? (await this.host.storage.getClip(clipId).catch(() => null));
    const job = this.jobs.get(clipId);
    if (!clip || clip.deletedAt !== undefined) {
      if (this.jobs.delete(clipId)) this.notify();
      return;
    }
    const attempt = job?.attempt ?? 1;
    this.jobs.set(clipId, { clipId, state: "running", attempt });
    this.notify();
    try {
      await this.host.enrich(clip);
      this.jobs.delete(clipId);
      this.notify();
      await this.host.onEnriched(clipId);
    } catch (error) {
      this.jobs.set(clipId, {
        clipId,
        state: "failed",
        attempt,
        failure: classifyAiFailure(error),
      });
      this.notify();
    }
  }

  async rerun(clipId: string): Promise<void> {
    await this.removeData(clipId);
    this.queue(clipId);
  }

  async removeData(clipId: string): Promise<void> {
    await this.host.storage.deleteClipAiEnrichment?.(clipId);
    this.jobs.delete(clipId);
    await this.host.publish([clipId]);
    await this.host.refreshSemanticIndex();
    this.notify();
  }

  async correct(clipId: string, patch: Partial<ClipAiEnrichment>): Promise<void> {
    const { storage } = this.host;
    if (!storage.saveClipAiEnrichment) return;
    const record = await storage.getClipAiEnrichment(clipId);
    if (!record) return;
    const next: ClipAiEnrichment = { ...record, ...patch, clipId, updatedAt: this.host.now() };
    if (patch.ocrText !== undefined) delete next.ocrConfidence;
    await storage.saveClipAiEnrichment(next);
    const store = this.host.localStore;
    if (store) {
      try {
        const count = Number.parseInt(store.getItem(CORRECTIONS_KEY) ?? "0", 10);
        store.setItem?.(CORRECTIONS_KEY, String((Number.isFinite(count) ? count : 0) + 1));
      } catch {
        // The count is only a tally; a full or missing local storage loses nothing else.
      }
    }
    await this.host.publish([clipId]);
  }

  async recordFeedback(clipId: string, kind: string): Promise<void> {
    await this.host.storage.saveAiFeedback({ clipId, kind, createdAt: this.host.now() });
  }
}
