// The page's keys: the device identity, the active group key and the retired ones, loaded from
// the secure store (local storage outside the desktop app), created on the first run, and never
// replaced silently once the library has been sealed under them.
import {
  generateGroupKey,
  generateIdentity,
  isValidGroupKey,
  isValidIdentity,
  type DeviceIdentity,
  type GroupKey,
} from "@tarno/core/crypto";
import { bridgeInvoker, isDesktopHost, type JsonCommandName } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { setFullTextSearchEnabled } from "../runtime/runtimeContext";
import {
  appendRetiredGroupKey,
  flattenRetiredGroupKeys,
  readRetiredGroupKeys,
  RETAIN_INVALID,
} from "./retiredKeys";

export const IDENTITY_ENTRY = "tarno.identity";
export const GROUP_KEY_ENTRY = "tarno.groupKey";
export const INITIALIZED_ENTRY = "tarno.keys.initialized";
export const TRANSITION_ENTRY = "tarno.groupKeyTransition";

export const SECURE_INIT_FAILED =
  "Tarno could not initialize secure native storage. Restart the app and try again.";
export const NOT_SET_UP =
  "Tarno hasn\u2019t finished setting up its encryption keys yet. Open Tarno and try again.";
export const IDENTITY_INVALID =
  "Tarno's device identity is invalid. Reset this installation and pair it again.";
export const IDENTITY_DAMAGED =
  "Tarno's device identity is damaged. Reset this installation and pair it again.";
export const KEY_DAMAGED = "Tarno's encryption key is damaged. Restore it before continuing.";
export const KEY_INVALID = "Tarno's encryption key is invalid. Restore it before continuing.";
export const KEY_MISSING =
  "Tarno's encryption key is missing. Restore it from a paired device or encrypted backup before continuing.";
export const RELOAD_MISSING = "Tarno's encryption key is missing.";
export const RELOAD_DAMAGED = "Tarno's encryption key is damaged.";
export const RELOAD_INVALID = "Tarno's encryption key is invalid.";
export const SAVE_INVALID = "Refusing to save an invalid group key.";
export const CHECKPOINT_INVALID = "Tarno's key-rotation recovery record is invalid.";
export const NOT_HYDRATED_IDENTITY = "Keys not hydrated. Call hydrateKeys() before getIdentity()";
export const NOT_HYDRATED_GROUP = "Keys not hydrated. Call hydrateKeys() before getGroupKey()";

export type InvokeFn = (
  command: JsonCommandName,
  args: Record<string, unknown>,
) => Promise<unknown>;

export interface LocalEntries {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

/** The page's shared services, whose key fields follow the key store. */
export interface ServiceRecord {
  group: GroupKey;
  groups: GroupKey[];
  storage?: object;
}

export interface KeyRotationCheckpoint {
  version: 1;
  oldGroup: GroupKey;
  newGroup: GroupKey;
  revokedDeviceId?: string;
  startedAt?: string | number;
  phase?: "prepared" | "committing";
}

export interface KeyStoreEnvironment {
  /** True inside the desktop app; fixed for the page's life. */
  inShell: boolean;
  /** The shell's command-invoke function; throws when it cannot be loaded. */
  loadInvoke: () => InvokeFn | Promise<InvokeFn>;
  local: () => LocalEntries | null;
}

function parseJson(raw: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(raw) as unknown };
  } catch {
    return { ok: false };
  }
}

function asError(reason: unknown): Error {
  return reason instanceof Error ? reason : new Error(String(reason));
}

function pageLocal(): LocalEntries | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

export class KeyStore {
  private readonly env: KeyStoreEnvironment;
  private identity: DeviceIdentity | undefined;
  private active: GroupKey | undefined;
  private retired: GroupKey[] = [];
  private retainQueue: Promise<unknown> = Promise.resolve();
  private bridge: Promise<InvokeFn | null> | null = null;
  private record: ServiceRecord | null = null;

  constructor(env: KeyStoreEnvironment) {
    this.env = env;
  }

  /** The shared service record whose `group` and `groups` this store keeps current. */
  attachServiceRecord(record: ServiceRecord | null): void {
    this.record = record;
  }

  // ---- entries ------------------------------------------------------------------------------

  private resolveBridge(): Promise<InvokeFn | null> {
    this.bridge ??= (async () => {
      if (!this.env.inShell) return null;
      try {
        return await this.env.loadInvoke();
      } catch (cause) {
        throw new Error(SECURE_INIT_FAILED, { cause });
      }
    })();
    return this.bridge;
  }

  private async call(command: JsonCommandName, args: Record<string, unknown>): Promise<unknown> {
    const invoke = await this.resolveBridge();
    try {
      return await invoke!(command, args);
    } catch (reason) {
      throw asError(reason);
    }
  }

  private readLocal(name: string): string | null {
    try {
      return this.env.local()?.getItem(name) ?? null;
    } catch {
      return null;
    }
  }

  private writeLocal(name: string, value: string): void {
    try {
      this.env.local()?.setItem(name, value);
    } catch {
      // Outside the app the keys live only as long as local storage lets them.
    }
  }

  private removeLocal(name: string): void {
    try {
      this.env.local()?.removeItem(name);
    } catch {
      // Nothing to remove when local storage is unavailable.
    }
  }

  private readonly entries = {
    get: async (name: string): Promise<string | null> => {
      if (!(await this.resolveBridge())) return this.readLocal(name);
      const value = await this.call("secure_store_get", { key: name });
      return typeof value === "string" ? value : null;
    },
    set: async (name: string, value: string): Promise<void> => {
      if (!(await this.resolveBridge())) return this.writeLocal(name, value);
      await this.call("secure_store_set", { key: name, value });
    },
    remove: async (name: string): Promise<void> => {
      if (!(await this.resolveBridge())) return this.removeLocal(name);
      await this.call("secure_store_remove", { key: name });
    },
  };

  // ---- loading ------------------------------------------------------------------------------

  async hydrateKeys(options: { create?: boolean } = {}): Promise<void> {
    const create = options.create ?? true;
    if (this.identity && this.active) return;
    const { get, set } = this.entries;

    let raw = await get(IDENTITY_ENTRY);
    if (raw === null && this.env.inShell) {
      const legacy = this.readLocal(IDENTITY_ENTRY);
      if (legacy !== null && create) {
        await set(IDENTITY_ENTRY, legacy);
        this.removeLocal(IDENTITY_ENTRY);
      }
      raw = legacy;
    }
    if (raw === null) {
      if (!create) throw new Error(NOT_SET_UP);
      raw = JSON.stringify(generateIdentity());
      await set(IDENTITY_ENTRY, raw);
    }
    const identity = parseJson(raw);
    if (!identity.ok || !isValidIdentity(identity.value)) throw new Error(IDENTITY_INVALID);
    this.identity = { privateKey: identity.value.privateKey, publicKey: identity.value.publicKey };

    const stored = await get(GROUP_KEY_ENTRY);
    if (stored !== null) {
      const key = parseJson(stored);
      if (!key.ok) throw new Error(KEY_DAMAGED);
      if (!isValidGroupKey(key.value)) throw new Error(KEY_INVALID);
      this.active = { id: key.value.id, key: key.value.key };
    } else if ((await get(INITIALIZED_ENTRY)) === "1") {
      // The library is sealed under the lost key: a new key would hide that, not mend it.
      throw new Error(KEY_MISSING);
    } else {
      if (!create) throw new Error(NOT_SET_UP);
      const key = generateGroupKey();
      await set(GROUP_KEY_ENTRY, JSON.stringify(key));
      await set(INITIALIZED_ENTRY, "1");
      this.active = key;
    }

    this.retired = flattenRetiredGroupKeys(await readRetiredGroupKeys({ get }));
  }

  getIdentity(): DeviceIdentity {
    if (this.identity) return this.identity;
    if (this.env.inShell) throw new Error(NOT_HYDRATED_IDENTITY);
    const raw = this.readLocal(IDENTITY_ENTRY);
    if (raw === null) {
      this.identity = generateIdentity();
      this.writeLocal(IDENTITY_ENTRY, JSON.stringify(this.identity));
      return this.identity;
    }
    const parsed = parseJson(raw);
    if (!parsed.ok) throw new Error(IDENTITY_DAMAGED);
    if (!isValidIdentity(parsed.value)) throw new Error(IDENTITY_INVALID);
    this.identity = parsed.value;
    return this.identity;
  }

  getGroupKey(): GroupKey {
    if (this.active) return this.active;
    if (this.env.inShell) throw new Error(NOT_HYDRATED_GROUP);
    const raw = this.readLocal(GROUP_KEY_ENTRY);
    if (raw === null) {
      this.active = generateGroupKey();
      this.writeLocal(GROUP_KEY_ENTRY, JSON.stringify(this.active));
      return this.active;
    }
    const parsed = parseJson(raw);
    if (!parsed.ok) throw new Error(KEY_DAMAGED);
    if (!isValidGroupKey(parsed.value)) throw new Error(KEY_INVALID);
    this.active = parsed.value;
    return this.active;
  }

  getGroupKeys(): GroupKey[] {
    const active = this.getGroupKey();
    return [active, ...this.retired.filter((key) => key.id !== active.id)];
  }

  // The list is changed in place: whatever was handed it at start (the clip opener) sees it too.
  private syncRecord(): void {
    if (!this.record || !this.active) return;
    this.record.group = this.active;
    this.setRecordGroups(this.active);
  }

  // The storage's own active key comes before its key source, so every change must reach it.
  private tellStorage(key: GroupKey): void {
    const storage = this.record?.storage as
      { setActiveGroupKey?: (key: GroupKey) => void } | undefined;
    storage?.setActiveGroupKey?.(key);
  }

  private setRecordGroups(group: GroupKey): void {
    if (!this.record) return;
    const next = [group, ...this.retired.filter((k) => k.id !== group.id)];
    this.record.groups.splice(0, this.record.groups.length, ...next);
  }

  // ---- changing keys ------------------------------------------------------------------------

  retainGroupKey(key: GroupKey): Promise<void> {
    const run = this.retainQueue.then(() => this.retain(key));
    this.retainQueue = run.catch(() => undefined);
    return run;
  }

  private async retain(key: GroupKey): Promise<void> {
    if (!isValidGroupKey(key)) throw new Error(RETAIN_INVALID);
    if (this.retired.some((k) => k.id === key.id)) return;
    const chunks = await readRetiredGroupKeys({ get: this.entries.get });
    const stored = await appendRetiredGroupKey({ set: this.entries.set }, chunks, key);
    this.retired = flattenRetiredGroupKeys(stored);
    if (this.record) this.setRecordGroups(this.record.group);
  }

  async installGroupKey(key: GroupKey): Promise<void> {
    if (!isValidGroupKey(key)) throw new Error(SAVE_INVALID);
    const next = { id: key.id, key: key.key };
    if (this.active && this.active.id !== next.id) await this.retainGroupKey(this.active);
    this.active = next;
    this.syncRecord();
    this.tellStorage(next);
    await this.entries.set(GROUP_KEY_ENTRY, JSON.stringify(next));
    await this.entries.set(INITIALIZED_ENTRY, "1");
  }

  async reloadGroupKey(): Promise<boolean> {
    const raw = await this.entries.get(GROUP_KEY_ENTRY);
    if (raw === null) throw new Error(RELOAD_MISSING);
    const parsed = parseJson(raw);
    if (!parsed.ok) throw new Error(RELOAD_DAMAGED);
    if (!isValidGroupKey(parsed.value)) throw new Error(RELOAD_INVALID);
    const stored = { id: parsed.value.id, key: parsed.value.key };
    const retiredChanged = await this.refreshRetiredKeys();
    if (this.active && stored.id === this.active.id) {
      if (retiredChanged) this.syncRecord();
      return false;
    }
    this.active = stored;
    this.syncRecord();
    this.tellStorage(stored);
    return true;
  }

  async refreshRetiredKeys(): Promise<boolean> {
    let chunks: GroupKey[][];
    try {
      chunks = await readRetiredGroupKeys({ get: this.entries.get });
    } catch {
      return false;
    }
    if (chunks.length === 0) return false;
    const next = flattenRetiredGroupKeys(chunks);
    const changed = next.map((k) => k.id).join("\n") !== this.retired.map((k) => k.id).join("\n");
    this.retired = next;
    return changed;
  }

  // ---- rotation checkpoint ------------------------------------------------------------------

  async saveRotationCheckpoint(record: KeyRotationCheckpoint | null): Promise<void> {
    if (record === null) await this.entries.remove(TRANSITION_ENTRY);
    else await this.entries.set(TRANSITION_ENTRY, JSON.stringify(record));
  }

  async loadRotationCheckpoint(): Promise<KeyRotationCheckpoint | null> {
    const raw = await this.entries.get(TRANSITION_ENTRY);
    if (raw === null) return null;
    const parsed = parseJson(raw);
    const value = parsed.ok ? (parsed.value as Partial<KeyRotationCheckpoint> | null) : null;
    if (
      !value ||
      value.version !== 1 ||
      !isValidGroupKey(value.oldGroup) ||
      !isValidGroupKey(value.newGroup)
    ) {
      throw new Error(CHECKPOINT_INVALID);
    }
    return value as KeyRotationCheckpoint;
  }

  /** The page-wide full-text switch; it lives with the runtime services it feeds. */
  setFullTextEnabled(enabled: boolean): void {
    setFullTextSearchEnabled(enabled);
  }
}

/** What start-up did with the rotation checkpoint it found. */
export type CheckpointOutcome = "none" | "removed" | "resumed" | "kept";

/**
 * The start-up step once the storage is ready: a checkpoint whose new key is already the active
 * one belongs to a rotation that finished and is removed; any other goes to the rotation to
 * resume, and stays stored until that rotation ends it (kept when nobody can resume it yet).
 */
export async function settleRotationCheckpoint(
  keys: Pick<KeyStore, "loadRotationCheckpoint" | "saveRotationCheckpoint" | "getGroupKey">,
  resume?: (checkpoint: KeyRotationCheckpoint) => Promise<void> | void,
): Promise<CheckpointOutcome> {
  const checkpoint = await keys.loadRotationCheckpoint();
  if (!checkpoint) return "none";
  if (checkpoint.newGroup.id === keys.getGroupKey().id) {
    await keys.saveRotationCheckpoint(null);
    return "removed";
  }
  if (!resume) return "kept";
  await resume(checkpoint);
  return "resumed";
}

let pageStore: KeyStore | null = null;

/** This page's key store: the shell's secure store inside the desktop app, else local storage. */
export function pageKeyStore(): KeyStore {
  pageStore ??= new KeyStore({
    inShell: isDesktopHost(),
    loadInvoke: () => {
      if (!bridgeInvoker()) throw new Error("The shell's command bridge is unavailable.");
      return (command, args) => invokeNative(command, args, NO_PREVIEW, { announce: false });
    },
    local: pageLocal,
  });
  return pageStore;
}

export const hydrateKeys = (options?: { create?: boolean }) => pageKeyStore().hydrateKeys(options);
export const getIdentity = () => pageKeyStore().getIdentity();
export const getGroupKey = () => pageKeyStore().getGroupKey();
export const getGroupKeys = () => pageKeyStore().getGroupKeys();
export const retainGroupKey = (key: GroupKey) => pageKeyStore().retainGroupKey(key);
export const installGroupKey = (key: GroupKey) => pageKeyStore().installGroupKey(key);
export const reloadGroupKey = () => pageKeyStore().reloadGroupKey();
export const refreshRetiredKeys = () => pageKeyStore().refreshRetiredKeys();
export const saveRotationCheckpoint = (record: KeyRotationCheckpoint | null) =>
  pageKeyStore().saveRotationCheckpoint(record);
export const loadRotationCheckpoint = () => pageKeyStore().loadRotationCheckpoint();
export const setFullTextEnabled = (enabled: boolean) => pageKeyStore().setFullTextEnabled(enabled);
