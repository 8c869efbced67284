// The sync manager whose status this page's views show: the main page's own, or, in a window that
// only follows, one that adopts the owner's "tarno://sync-status".
import { useSyncExternalStore } from "react";
import type { SyncManager, SyncStatus } from "@tarno/core/sync";

let current: SyncManager | null = null;
const listeners = new Set<() => void>();

export function registerSyncManager(manager: SyncManager): void {
  current = manager;
  for (const listener of [...listeners]) listener();
}

export function pageSyncManager(): SyncManager | null {
  return current;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  const stop = current?.subscribeStatus(listener);
  return () => {
    listeners.delete(listener);
    stop?.();
  };
}

/** The status this window knows; null in a page without a sync manager. */
export function useSyncStatus(): SyncStatus | null {
  return useSyncExternalStore(subscribe, () => current?.getStatus() ?? null);
}
