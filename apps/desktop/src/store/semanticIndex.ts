// The semantic index manager: the state of the clip vectors for the settings view, the backfill
// of missing vectors under the power policy, and the user's pause, resume and rebuild. The
// storage does the work (batches, pauses, failures recorded in `searchVectorIndex`); this keeps
// one run at a time and says what phase the index is in.
import {
  classifyIndexFailure,
  describeIndexFailure,
  semanticSearchEnabled,
  type IndexFailure,
} from "@tarno/core/search";
import { errorTextOf } from "../errors/categories";
import { logDebug } from "../errors/log";
import type { SemanticIndexStatus } from "../storage/search/searchIndex";
import type { PageStorage } from "../storage/types";

export type SemanticIndexPhase =
  "unknown" | "unsupported" | "stale" | "indexing" | "paused" | "complete" | "error";

export interface SemanticIndexState extends Partial<SemanticIndexStatus> {
  phase: SemanticIndexPhase;
  /** The title of the failure's description. */
  error?: string;
}

export interface BackfillRequest {
  force?: boolean;
  retryFailed?: boolean;
}

/** Local-storage key: the user paused indexing; launches do not resume it. */
export const USER_PAUSE_KEY = "tarno.semanticIndexPaused";

export interface SemanticIndexHost {
  storage: Partial<
    Pick<PageStorage, "semanticIndexStatus" | "backfillEmbeddings" | "invalidateSemanticIndex">
  >;
  settings(): { aiEnrichmentEnabled?: boolean; aiEmbeddingsEnabled?: boolean };
  /** The power gate, not idle. */
  workAllowed(): Promise<boolean>;
  localStore?: (Pick<Storage, "getItem" | "removeItem"> & Partial<Pick<Storage, "setItem">>) | null;
}

export class SemanticIndexManager {
  private state: SemanticIndexState = { phase: "unknown" };
  private readonly listeners = new Set<() => void>();
  private running: Promise<void> | null = null;
  private signal: AbortController | null = null;
  private pausedByUser: boolean;

  constructor(private readonly host: SemanticIndexHost) {
    this.pausedByUser = this.readUserPause();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getSnapshot(): SemanticIndexState {
    return this.state;
  }

  private set(next: SemanticIndexState): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private readUserPause(): boolean {
    try {
      return this.host.localStore?.getItem(USER_PAUSE_KEY) === "1";
    } catch {
      return false;
    }
  }

  private setUserPause(paused: boolean): void {
    this.pausedByUser = paused;
    try {
      if (paused) this.host.localStore?.setItem?.(USER_PAUSE_KEY, "1");
      else this.host.localStore?.removeItem(USER_PAUSE_KEY);
    } catch {
      // Without local storage the pause lasts for this run of the page.
    }
  }

  async refresh(): Promise<void> {
    const { storage } = this.host;
    if (!storage.semanticIndexStatus) {
      this.set({ phase: "unsupported" });
      return;
    }
    const status = await storage.semanticIndexStatus();
    const complete = status.indexed >= status.indexable;
    // A user's pause is kept across launches even when no run was stopped to record it.
    const failure: IndexFailure | null =
      status.failure ?? (this.pausedByUser && !complete ? "cancelled" : null);
    const phase: SemanticIndexPhase = !status.available
      ? "unsupported"
      : failure === "cancelled"
        ? "paused"
        : failure
          ? "error"
          : complete
            ? "complete"
            : "stale";
    const next: SemanticIndexState = { ...status, failure, phase };
    if (failure) next.error = describeIndexFailure(failure).title;
    // A run in progress keeps showing as such; its own end sets the phase.
    if (this.running && this.signal && !this.signal.signal.aborted) next.phase = "indexing";
    this.set(next);
  }

  backfill(request: BackfillRequest = {}): Promise<void> {
    if (this.running || !semanticSearchEnabled(this.host.settings())) return Promise.resolve();
    const run = this.runBackfill(request).finally(() => {
      if (this.running === run) this.running = null;
    });
    this.running = run;
    return run;
  }

  private async runBackfill(request: BackfillRequest): Promise<void> {
    const { storage } = this.host;
    if (!storage.backfillEmbeddings) {
      this.set({ ...this.state, phase: "unsupported" });
      return;
    }
    const signal = new AbortController();
    try {
      await this.refresh();
      const { phase } = this.state;
      const go =
        phase !== "unsupported" &&
        (phase === "stale" ||
          (phase === "paused" && !this.pausedByUser) ||
          (phase === "error" && request.retryFailed === true) ||
          request.force === true);
      if (!go) return;
      if (request.force) this.setUserPause(false);
      this.signal = signal;
      this.set({ ...this.state, phase: "indexing", failure: null, error: undefined });
      const status = await storage.backfillEmbeddings({
        signal: signal.signal,
        ...(request.force ? {} : { shouldContinue: () => this.host.workAllowed() }),
        onProgress: (done, total) => {
          const indexable = this.state.indexable ?? total;
          this.set({ ...this.state, indexed: indexable - total + done });
        },
      });
      this.signal = null;
      await this.refresh();
      if (!status.failure && status.indexed >= status.indexable && this.state.phase !== "paused")
        this.set({ ...this.state, phase: "complete" });
    } catch (error) {
      const failure = classifyIndexFailure(errorTextOf(error));
      this.set({
        ...this.state,
        phase: "error",
        failure,
        error: describeIndexFailure(failure).title,
      });
    } finally {
      if (this.signal === signal) this.signal = null;
    }
  }

  /** At launch: back-fills (retrying a failed run) when the power policy allows it now. */
  async backfillIfAllowed(): Promise<void> {
    if (await this.host.workAllowed().catch(() => true)) {
      await this.backfill({ retryFailed: true });
      return;
    }
    logDebug("semantic.backfill.deferred", {});
    this.set({
      ...this.state,
      phase: "paused",
      failure: "cancelled",
      error: describeIndexFailure("cancelled").title,
    });
  }

  cancel(): void {
    this.setUserPause(true);
    this.signal?.abort();
    this.set({
      ...this.state,
      phase: "paused",
      failure: "cancelled",
      error: describeIndexFailure("cancelled").title,
    });
  }

  resume(): Promise<void> {
    return this.backfill({ force: true });
  }

  async invalidate(): Promise<void> {
    await this.host.storage.invalidateSemanticIndex?.();
    await this.refresh();
  }

  /** Stops a running backfill and waits for it, so the forced rebuild is not refused as a second run. */
  async reindex(): Promise<void> {
    this.cancel();
    await this.running?.catch(() => undefined);
    await this.invalidate();
    await this.backfill({ force: true });
  }
}
