// The main window's one transfer manager and what the views call: the settings it reads, the
// device list it derives keys from, the notifications while the window is away, and the hooks.
// The page wires the settings and the device list in with `configureTransfers`.
import { useEffect, useState, useSyncExternalStore } from "react";
import { invokeNative } from "../errors/invokeNative";
import { getGroupKey, getIdentity } from "../keys/keyStore";
import {
  pageTransferBridge,
  pageTransferFiles,
  type TransferBridge,
  type TransferFiles,
} from "./bridge";
import { createTransferKeyPusher, type TransferDevice } from "./keys";
import { TransferManager, type PendingTransfer, type TransferRecord } from "./manager";

export const HISTORY_KEY = "tarno.desktop.transfers.v1";
export const PENDING_KEY = "tarno.desktop.transfers.pending.v1";
export const KEY_PUSH_MS = 15_000;
export const REACHABLE_POLL_MS = 2_000;
export const FOLDERS_REFUSED = "Folders can’t be sent yet. Choose the files inside instead.";

/** The settings keys file transfers read. */
export interface TransferSettings {
  transferAutoAccept?: readonly string[];
  transferSaveDir?: string;
  localOnlyMode?: boolean;
  p2pSyncEnabled?: boolean;
}

export interface TransferSettingsSource {
  /** The same object until the settings change. */
  get(): TransferSettings;
  update(key: "transferAutoAccept" | "transferSaveDir", value: unknown): Promise<void>;
  subscribe(listener: () => void): () => void;
}

/** The group's devices, as the sync manager keeps them; `list` answers the same array until they change. */
export interface TransferDeviceSource {
  list(): readonly TransferDevice[];
  subscribe(listener: () => void): () => void;
}

export interface TransferContext {
  settings: TransferSettingsSource;
  devices: TransferDeviceSource;
  bridge: TransferBridge;
  files: TransferFiles;
  /** The window is both visible and focused: no system notification is needed. */
  windowAttended(): boolean;
  notify(kind: "fileOffer" | "filesReceived"): void;
}

const noSettings: TransferSettingsSource = {
  get: () => ({}),
  update: async () => {},
  subscribe: () => () => {},
};
// The same empty list every time: the views read it as a store snapshot.
const NO_DEVICES: readonly TransferDevice[] = [];
const noDevices: TransferDeviceSource = { list: () => NO_DEVICES, subscribe: () => () => {} };

let context: TransferContext | null = null;
let manager: TransferManager | null = null;
let pushKeys: ((force: boolean) => Promise<void>) | null = null;

function defaultContext(): TransferContext {
  return {
    settings: noSettings,
    devices: noDevices,
    bridge: pageTransferBridge(),
    files: pageTransferFiles(),
    windowAttended: () => document.visibilityState === "visible" && document.hasFocus(),
    notify: (kind) => {
      invokeNative("show_notification", { kind, title: "", body: "" }, null, {
        announce: false,
      }).catch(() => {});
    },
  };
}

/**
 * Hands file transfers the page's settings and device list. The bridge and files are taken
 * before the manager starts; a device list handed later is followed from then on.
 */
export function configureTransfers(parts: Partial<TransferContext>): void {
  context = { ...(context ?? defaultContext()), ...parts };
  if (manager && parts.devices) followDevices(parts.devices);
}

let unfollow: (() => void) | null = null;

function followDevices(devices: TransferDeviceSource): void {
  unfollow?.();
  unfollow = devices.subscribe(() => void pushTransferKeys(false));
  void pushTransferKeys(false);
}

export function transferContext(): TransferContext {
  return (context ??= defaultContext());
}

function readStored(key: string): unknown {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(key) ?? "null");
    return Array.isArray(value) ? value : [];
  } catch {
    return [];
  }
}

function store(history: TransferRecord[], pending: PendingTransfer[]): void {
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(history));
    localStorage.setItem(PENDING_KEY, JSON.stringify(pending));
  } catch {
    // Local storage refused: the records stay for this session.
  }
}

export function pushTransferKeys(force: boolean): Promise<void> {
  const ctx = transferContext();
  pushKeys ??= createTransferKeyPusher({
    setTransferKeys: (keys) => ctx.bridge.setTransferKeys(keys),
    identity: getIdentity,
    groupKey: getGroupKey,
    devices: () => ctx.devices.list(),
  });
  return pushKeys(force);
}

export function getTransferManager(): TransferManager {
  if (manager) return manager;
  const ctx = transferContext();
  const created = new TransferManager({
    bridge: ctx.bridge,
    autoAccept: (peerId) => (ctx.settings.get().transferAutoAccept ?? []).includes(peerId),
    destination: () => ctx.settings.get().transferSaveDir || undefined,
    history: readStored(HISTORY_KEY),
    pending: readStored(PENDING_KEY),
    save: store,
    onOffer: () => {
      if (!ctx.windowAttended()) ctx.notify("fileOffer");
    },
    onFinished: (record) => {
      if (record.direction !== "in" || record.state !== "completed" || !record.autoAccepted) return;
      if (!ctx.windowAttended()) ctx.notify("filesReceived");
    },
  });
  manager = created;
  created.start();
  void pushTransferKeys(true);
  followDevices(ctx.devices);
  setInterval(() => void pushTransferKeys(false), KEY_PUSH_MS);
  return created;
}

/** Sends files by path; the paths that are not regular files (folders) are left out. */
export async function sendTransferPaths(
  peerId: string,
  paths: readonly string[],
): Promise<string | null> {
  const given = paths.filter((p) => p !== "");
  if (given.length === 0) return null;
  await pushTransferKeys(true);
  const sizes = await transferContext().files.sizes(given);
  const kept = given.flatMap((path, i) => (sizes[i] == null ? [] : [{ path, size: sizes[i] }]));
  if (kept.length === 0) throw new Error(FOLDERS_REFUSED);
  return getTransferManager().send(
    peerId,
    kept.map((k) => ({ uri: k.path })),
    kept.map((k) => k.size),
  );
}

export function useTransfers(): TransferRecord[] {
  const current = getTransferManager();
  return useSyncExternalStore(
    (listener) => current.subscribe(listener),
    () => current.list(),
  );
}

function sameMembers(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
  return a.size === b.size && [...a].every((id) => b.has(id));
}

export function useReachablePeers(): ReadonlySet<string> {
  const [peers, setPeers] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    let live = true;
    const poll = async () => {
      try {
        const next = new Set(await transferContext().bridge.reachablePeers());
        if (live) setPeers((old) => (sameMembers(old, next) ? old : next));
      } catch {
        // The next poll asks again.
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), REACHABLE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);
  return peers;
}

export function useTransferSettings(): TransferSettings {
  const source = transferContext().settings;
  return useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => source.get(),
  );
}

export function useTransferDevices(): readonly TransferDevice[] {
  const source = transferContext().devices;
  return useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => source.list(),
  );
}

export async function setTransferAutoAccept(deviceId: string, on: boolean): Promise<void> {
  const settings = transferContext().settings;
  const list = [...(settings.get().transferAutoAccept ?? [])];
  const has = list.includes(deviceId);
  if (has === on) return;
  const next = on ? [...list, deviceId] : list.filter((id) => id !== deviceId);
  await settings.update("transferAutoAccept", next);
}
