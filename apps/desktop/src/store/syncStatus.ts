// The sync manager whose status this page's views show: the main page's own, or, in a window that
// only follows, one that adopts the owner's "tarno://sync-status".
import { useSyncExternalStore } from "react";
import { SyncManager, type SyncStatus } from "@tarno/core/sync";
import { isDesktopHost } from "../bridge";
import { currentSurface } from "../capture/payload";
import { invokeNative } from "../errors/invokeNative";
import { logInfo, traceSync } from "../errors/log";
import { listenEvent } from "../platform/adapter";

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

const NOT_HERE = "Sync does not run in this window.";

/**
 * A window that runs no sync (the strip) shows the owner's status from its page's start: it asks
 * at once and takes every status the owner sends.
 */
export function followSyncStatus(): void {
  if (current) return;
  const refuse = () => {
    throw new Error(NOT_HERE);
  };
  const follower = new SyncManager({
    desktop: isDesktopHost(),
    window: currentSurface(),
    platform: "",
    settings: () => ({}),
    syncPreferences: async () => refuse(),
    deviceId: refuse,
    groupKeyId: () => undefined,
    relayEndpoint: () => ({ url: "", isDefault: true }),
    prepareStorage: async () => refuse(),
    createEngine: refuse,
    clearPresence: async () => undefined,
    applyPresence: async () => undefined,
    onRemoteChanges: () => undefined,
    onBlobArrived: () => undefined,
    onConcurrentEdit: async () => undefined,
    keepSurvivor: async () => false,
    refreshAfterDelivery: () => undefined,
    log: (event, fields) => logInfo(event, fields ?? {}),
    nativeLog: (event, fields) => traceSync(event, fields ?? {}),
    emit: (event, payload) =>
      invokeNative<null>("__emit", { event, payload }, null, { announce: false }).then(
        () => undefined,
      ),
    listen: (event, handler) => listenEvent(event, handler),
    onResume: () => undefined,
    now: () => Date.now(),
  });
  registerSyncManager(follower);
  follower.subscribeToStatus();
}
