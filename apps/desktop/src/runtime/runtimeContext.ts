// The per-page services the clip repository works with: storage, blob store, group keys, a
// Lamport clock and the platform. Storage, blob store and keys come from their own modules,
// which register here; outside the desktop app the page uses keys of its own session.
import {
  deviceIdOf,
  generateGroupKey,
  generateIdentity,
  type DeviceIdentity,
  type GroupKey,
  openText,
  type SealedValue,
} from "@tarno/core/crypto";
import { LEGACY_EMBEDDING_VERSION } from "@tarno/core/models";
import type { Platform } from "../foundations/platform";
import { isDesktopShell, pageWindow, pagePlatform } from "../foundations/detect";

/** The keys a page opens and seals with: its identity, the active group key, retired keys. */
export interface PageKeys {
  identity: DeviceIdentity;
  group: GroupKey;
  retired: readonly GroupKey[];
}

/** What the storage layer is built with. */
export interface StorageOptions {
  embedText?: (text: string, kind: "passage" | "query") => Promise<number[]>;
  embeddingVersion: () => Promise<string>;
  decryptClip: (content: SealedValue) => string;
  groupKey: () => GroupKey | undefined;
  fullTextEnabled: () => boolean;
  schemaMaintenance: boolean;
}

export interface LamportClock {
  deviceId: string;
  counter: number;
}

export interface RuntimeContext<Storage = object, BlobStore = object> {
  storage: Storage;
  blobStore: BlobStore;
  group: GroupKey;
  groups: GroupKey[];
  clock: LamportClock;
  platform: Platform;
}

/** The builders other modules register: inside the desktop app, the native-backed ones. */
export interface RuntimeServices<Storage = object, BlobStore = object> {
  loadKeys?: () => Promise<PageKeys>;
  /** May answer later: the storage's script need not load before a page's first frame. */
  createStorage: (options: StorageOptions, desktop: boolean) => Storage | Promise<Storage>;
  createBlobStore: (desktop: boolean) => BlobStore;
  embedText?: (text: string, kind: "passage" | "query") => Promise<number[]>;
  /** The embedding model version the semantic index expects; the legacy label without one. */
  embeddingVersion?: () => Promise<string>;
  /** Told of the context once it is built, so the key store can keep its keys current. */
  onContext?: (context: RuntimeContext<Storage, BlobStore>) => void;
  /** Start-up work that needs the storage and the keys; the context is handed out after it. */
  whenReady?: (context: RuntimeContext<Storage, BlobStore>) => Promise<void>;
}

export const KEYS_NOT_LOADED = "Tarno's encryption keys are not loaded yet.";
export const NO_RUNTIME_SERVICES = "Tarno's storage is not ready yet.";

let services: RuntimeServices | null = null;
let context: Promise<RuntimeContext> | null = null;
let fullTextSearch = false;

export function registerRuntimeServices(next: RuntimeServices): void {
  services = next;
  context = null;
}

/** Set by the clip repository from the setting `fullTextSearchEnabled`. */
export function setFullTextSearchEnabled(enabled: boolean): void {
  fullTextSearch = enabled;
}

/** Opens a clip's sealed content with whichever known group key its key id names. */
export function clipOpener(groups: readonly GroupKey[]): (content: SealedValue) => string {
  return (content) => {
    const key = groups.find((group) => group.id === content.keyId);
    if (!key) throw new Error(`clip encrypted under unavailable group key ${content.keyId}`);
    return openText(key, content);
  };
}

// Outside the desktop app nothing is kept, so a session's own keys serve.
function sessionKeys(): PageKeys {
  return { identity: generateIdentity(), group: generateGroupKey(), retired: [] };
}

export async function buildRuntimeContext(given: RuntimeServices): Promise<RuntimeContext> {
  const desktop = isDesktopShell();
  let keys: PageKeys;
  if (given.loadKeys) keys = await given.loadKeys();
  else if (desktop) throw new Error(KEYS_NOT_LOADED);
  else keys = sessionKeys();
  const groups = [keys.group, ...keys.retired.filter((key) => key.id !== keys.group.id)];
  // The key store keeps the context's group current; the storage must read it there, not keep
  // the key it was built with.
  let built: RuntimeContext | undefined;
  const storage = await given.createStorage(
    {
      embedText: given.embedText,
      embeddingVersion: given.embeddingVersion ?? (async () => LEGACY_EMBEDDING_VERSION),
      decryptClip: clipOpener(groups),
      groupKey: () => built?.group ?? keys.group,
      fullTextEnabled: () => fullTextSearch,
      schemaMaintenance: pageWindow() === "tray",
    },
    desktop,
  );
  const context: RuntimeContext = (built = {
    storage,
    blobStore: given.createBlobStore(desktop),
    group: keys.group,
    groups,
    clock: { deviceId: deviceIdOf(keys.identity.publicKey), counter: 0 },
    platform: pagePlatform(),
  });
  given.onContext?.(context);
  await given.whenReady?.(context);
  return context;
}

/** The page's runtime context, built on first use and then shared. */
export function runtimeContext(): Promise<RuntimeContext> {
  if (!services) return Promise.reject(new Error(NO_RUNTIME_SERVICES));
  context ??= buildRuntimeContext(services).catch((error: unknown) => {
    context = null;
    throw error;
  });
  return context;
}
