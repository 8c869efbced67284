// How a sync state is shown: its colour and its short and long labels, for the status bar, the
// strip and every other view that names the sync state.

export type SyncDisplayState =
  "synced" | "syncing" | "no-peers" | "paused" | "offline" | "error" | "local" | "removed";

export interface SyncDisplay {
  /** A colour the tokens give in both themes. */
  color: string;
  short: string;
  long: string;
}

const DISPLAYS: Record<SyncDisplayState, SyncDisplay> = {
  synced: { color: "var(--synced)", short: "Connected", long: "Sync connected" },
  syncing: { color: "var(--warn)", short: "Syncing…", long: "Syncing…" },
  "no-peers": {
    color: "var(--text-faint)",
    short: "Pending · no paired device online",
    long: "Pending · no paired device online",
  },
  paused: { color: "var(--warn)", short: "Paused", long: "Sync paused" },
  offline: { color: "var(--warn)", short: "Offline", long: "Offline · saving locally" },
  error: { color: "var(--danger)", short: "Sync error", long: "Sync error" },
  local: { color: "var(--text-faint)", short: "Local", long: "Local · this device only" },
  removed: { color: "var(--warn)", short: "Removed", long: "Removed from sync · pair again" },
};

const FROM_ENGINE: Record<string, SyncDisplayState> = {
  synced: "synced",
  syncing: "syncing",
  "no-peers": "no-peers",
  paused: "paused",
  offline: "offline",
  error: "error",
  "device-unpaired": "removed",
};

/** The display state of a sync engine state, or null for a state that has none. */
export function syncDisplayState(engineState: string | null | undefined): SyncDisplayState | null {
  return (
    (engineState && Object.hasOwn(FROM_ENGINE, engineState) && FROM_ENGINE[engineState]) || null
  );
}

export function syncDisplay(state: SyncDisplayState): SyncDisplay {
  return DISPLAYS[state];
}
