// The clip store as views see it: named snapshots to subscribe to. Until the real clip store
// is installed, an in-memory stand-in with empty snapshots serves every page.
import type { AiJob } from "./aiJobs";
import type { SemanticIndexState } from "./semanticIndex";

export type ThemeSetting = "light" | "dark" | "system" | "dynamic";

/** The settings fields the shell reads; the settings record itself holds many more. */
export interface Settings {
  theme?: ThemeSetting;
  hotkey?: string;
  hudEnabled?: boolean;
  hudPosition?: "top" | "bottom";
  pasteStripOpensFocused?: boolean;
  fullTextSearchEnabled?: boolean;
}

/** Any record a list snapshot holds; the owning stores give the full shapes. */
export interface StoreRecord {
  readonly id: string;
}

export interface LibrarySnapshot {
  readonly items: readonly StoreRecord[];
  readonly total: number | null;
  readonly hasMore: boolean;
}

export interface StoreStatus {
  readonly phase: "idle" | "starting" | "ready" | "failed";
  readonly error?: string;
}

export type SemanticIndexSnapshot = SemanticIndexState;

export interface StoreSnapshots {
  library: LibrarySnapshot;
  loaded: boolean;
  status: StoreStatus;
  legacyDevices: readonly StoreRecord[];
  semanticIndex: SemanticIndexSnapshot;
  aiJobs: readonly AiJob[];
  devices: readonly StoreRecord[];
  collections: readonly StoreRecord[];
  stack: readonly StoreRecord[];
  stackIds: readonly string[];
  trash: readonly StoreRecord[];
  settings: Settings;
}

export type SnapshotName = keyof StoreSnapshots;

export interface ClipStore {
  subscribe(name: SnapshotName, listener: () => void): () => void;
  /** The same object until that snapshot changes. */
  getSnapshot<K extends SnapshotName>(name: K): StoreSnapshots[K];
  start(): Promise<void>;
  refreshSemanticIndex(): void;
  updateSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void>;
  /** Drops the thumbnail and image URL caches; they fill again as cards are drawn. */
  releaseImageCaches?(): void;
  /** Takes clips out of Trash; answers how many came back. */
  restoreFromTrash?(ids: readonly string[]): Promise<number>;
  /** Deletes clips in Trash for good, on every device. */
  purgeFromTrash?(ids: readonly string[]): Promise<void>;
}

export function createStandInStore(initial: Partial<StoreSnapshots> = {}): ClipStore {
  const snapshots: StoreSnapshots = {
    library: { items: [], total: 0, hasMore: false },
    loaded: false,
    status: { phase: "idle" },
    legacyDevices: [],
    semanticIndex: { phase: "unknown" },
    aiJobs: [],
    devices: [],
    collections: [],
    stack: [],
    stackIds: [],
    trash: [],
    settings: {},
    ...initial,
  };
  const listeners = new Map<SnapshotName, Set<() => void>>();
  const publish = <K extends SnapshotName>(name: K, value: StoreSnapshots[K]) => {
    snapshots[name] = value;
    for (const listener of [...(listeners.get(name) ?? [])]) listener();
  };
  return {
    subscribe(name, listener) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(listener);
      return () => set.delete(listener);
    },
    getSnapshot: (name) => snapshots[name],
    async start() {
      if (snapshots.loaded) return;
      publish("status", { phase: "ready" });
      publish("loaded", true);
    },
    refreshSemanticIndex() {},
    async updateSetting(key, value) {
      publish("settings", { ...snapshots.settings, [key]: value });
    },
  };
}

let current: ClipStore = createStandInStore();

export function clipStore(): ClipStore {
  return current;
}

/** Installs the page's clip store; the real one replaces the stand-in at page start. */
export function installClipStore(store: ClipStore): void {
  current = store;
}
