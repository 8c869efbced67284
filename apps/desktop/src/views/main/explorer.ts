// File-manager requests queued by the core: each becomes a file clip, or a toast for an error.
// One drain at a time; a trigger during a drain is dropped, the next focus or event reads again.
import type { ExplorerRequest } from "../../platform/adapter";

export interface ExplorerSink {
  take(): Promise<readonly ExplorerRequest[]>;
  toast(message: string): void;
  captureFile(path: string): Promise<unknown>;
  /** After a "save-to-collection" file is in: all clips, the latest selected. */
  showLatest(): void;
}

export function explorerDrainer(sink: ExplorerSink): () => Promise<void> {
  let draining = false;
  return async () => {
    if (draining) return;
    draining = true;
    try {
      const answer: unknown = await sink.take().catch(() => null);
      const requests = Array.isArray(answer) ? (answer as ExplorerRequest[]) : [];
      for (const request of requests) {
        if (typeof request?.payload !== "string") continue;
        if (request.kind === "error") {
          sink.toast(request.payload);
          continue;
        }
        try {
          await sink.captureFile(request.payload);
          if (request.kind === "save-to-collection") sink.showLatest();
        } catch {
          // A request that fails is skipped; the others still go in.
        }
      }
    } finally {
      draining = false;
    }
  };
}
