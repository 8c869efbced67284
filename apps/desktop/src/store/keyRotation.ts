// Removing a paired device replaces the group key: the library is re-sealed under a fresh key,
// the removed device is revoked and every other peer must prove it holds the new key. The change
// spans the secure store, the database and the keys in memory, so it runs as a small transaction:
// a checkpoint before the first change, a rollback when a step fails, and a recovery at the next
// start when the process died in between.
import {
  generateGroupKey,
  openText,
  sealText,
  type GroupKey,
  type SealedValue,
} from "@tarno/core/crypto";
import type { Clip } from "@tarno/core/clip";
import type { ClipThumbnails, Device } from "@tarno/core/records";
import {
  getGroupKey,
  getGroupKeys,
  installGroupKey,
  loadRotationCheckpoint,
  retainGroupKey,
  saveRotationCheckpoint,
  type KeyRotationCheckpoint,
} from "../keys/keyStore";

export type RotationPhase = "preparing" | "verifying" | "committing" | "complete" | "rolling-back";

export interface RotationProgress {
  phase: RotationPhase;
  completed: number;
  total: number;
}

export type KeyRotationCode =
  "missing-current-device" | "device-not-found" | "current-device" | "commit-failed";

export const ROTATION_MESSAGES = {
  "missing-current-device": "This installation has no current device identity.",
  "device-not-found": "The device is no longer in the paired-device list.",
  "current-device": "The current device cannot revoke itself.",
  restored: "Key rotation failed; the previous key and library were restored.",
  recovery: "Key rotation failed and requires startup recovery.",
} as const;

export const BOTH_FAILED = "Rotation and rollback both failed.";

export class KeyRotationError extends Error {
  readonly code: KeyRotationCode;

  constructor(code: KeyRotationCode, message: string, cause?: unknown) {
    super(message, cause === undefined ? undefined : { cause });
    this.name = "KeyRotationError";
    this.code = code;
  }
}

/** The failure of a rollback that could not finish: both errors travel with it. */
export class RollbackError extends Error {
  readonly causes: unknown[];

  constructor(commitFailure: unknown, rollbackFailure: unknown) {
    super(BOTH_FAILED);
    this.causes = [commitFailure, rollbackFailure];
  }
}

export interface RotationStorage {
  listDevices(): Promise<Device[]>;
  upsertDevice(device: Device): Promise<void>;
  listClips(query?: { includeDeleted?: boolean; includeExpired?: boolean }): Promise<Clip[]>;
  upsertClips(clips: readonly Clip[]): Promise<void>;
  listClipThumbnails(): Promise<ClipThumbnails[]>;
  discardOutbox(): Promise<void>;
  setActiveGroupKey(key: GroupKey | undefined): void;
}

export interface RotationOptions {
  storage: RotationStorage;
  blobStore: { has(id: string): Promise<boolean> };
  currentGroup: GroupKey;
  groups: readonly GroupKey[];
  revokedDeviceId: string;
  nextGroup?: GroupKey;
  onProgress?: (progress: RotationProgress) => void;
  retainGroup(key: GroupKey): Promise<void>;
  saveCheckpoint(record: KeyRotationCheckpoint | null): Promise<void>;
  installGroup(key: GroupKey): Promise<void>;
  now?: () => string;
}

export interface RotationResult {
  oldKeyId: string;
  newKeyId: string;
  revokedDeviceId: string;
  recoveryRequiredDeviceIds: string[];
  clips: number;
  retainedBlobs: number;
  unreadableBlobs: number;
  unreadableClips: number;
}

function resealed(
  value: SealedValue,
  keys: ReadonlyMap<string, GroupKey>,
  next: GroupKey,
): SealedValue {
  const key = keys.get(value.keyId);
  if (!key) throw new Error(`no key ${value.keyId}`);
  return sealText(next, openText(key, value));
}

function withoutRevokedAt(device: Device): Device {
  const copy = { ...device };
  delete (copy as { revokedAt?: string }).revokedAt;
  return copy;
}

/** The device records once `revokedId` is removed; devices revoked earlier stay as they are. */
export function rotatedDevices(
  devices: readonly Device[],
  revokedId: string,
  at: string,
): Device[] {
  return devices.map((device) => {
    if (device.isCurrent) {
      return { ...withoutRevokedAt(device), paired: true, online: true, trustState: "trusted" };
    }
    if (device.id === revokedId) {
      return { ...device, paired: false, online: false, trustState: "revoked", revokedAt: at };
    }
    if (device.trustState === "revoked") return device;
    return {
      ...withoutRevokedAt(device),
      paired: true,
      online: false,
      trustState: "recovery-required",
    };
  });
}

export async function rotateGroupKey(options: RotationOptions): Promise<RotationResult> {
  const { storage, currentGroup } = options;
  const report = (phase: RotationPhase, completed: number, total: number) =>
    options.onProgress?.({ phase, completed, total });

  const devices = await storage.listDevices();
  const self = devices.find((device) => device.isCurrent);
  if (!self) {
    throw new KeyRotationError(
      "missing-current-device",
      ROTATION_MESSAGES["missing-current-device"],
    );
  }
  if (options.revokedDeviceId === self.id) {
    throw new KeyRotationError("current-device", ROTATION_MESSAGES["current-device"]);
  }
  if (!devices.some((device) => device.id === options.revokedDeviceId)) {
    throw new KeyRotationError("device-not-found", ROTATION_MESSAGES["device-not-found"]);
  }

  const nextGroup = options.nextGroup ?? generateGroupKey();
  const startedAt = options.now?.() ?? new Date().toISOString();
  const checkpoint: KeyRotationCheckpoint = {
    version: 1,
    oldGroup: currentGroup,
    newGroup: nextGroup,
    revokedDeviceId: options.revokedDeviceId,
    startedAt,
    phase: "prepared",
  };
  report("preparing", 0, 1);
  await options.saveCheckpoint(checkpoint);

  const clips = await storage.listClips({ includeDeleted: true, includeExpired: true });
  const blobs = new Map<string, { keyId: string }>();
  for (const clip of clips) if (clip.blob) blobs.set(clip.blob.id, clip.blob);
  for (const row of await storage.listClipThumbnails()) {
    if (row.list) blobs.set(row.list.id, row.list);
    if (row.card) blobs.set(row.card.id, row.card);
  }
  const total = clips.length + blobs.size;
  let done = 0;
  report("verifying", 0, total);

  const lookup = new Map<string, GroupKey>();
  for (const key of options.groups.length > 0 ? options.groups : [currentGroup]) {
    lookup.set(key.id, key);
  }
  lookup.set(currentGroup.id, currentGroup);

  const rewritten: Clip[] = [];
  const unreadable = new Set<string>();
  for (const clip of clips) {
    try {
      const content = resealed(clip.content, lookup, nextGroup);
      const html = clip.html ? resealed(clip.html, lookup, nextGroup) : undefined;
      rewritten.push(html ? { ...clip, content, html } : { ...clip, content });
    } catch {
      unreadable.add(clip.id);
    }
    report("verifying", ++done, total);
  }
  let unreadableBlobs = 0;
  for (const [id, ref] of blobs) {
    if (!lookup.has(ref.keyId) || !(await options.blobStore.has(id))) unreadableBlobs += 1;
    report("verifying", ++done, total);
  }

  const nextDevices = rotatedDevices(devices, options.revokedDeviceId, startedAt);
  await options.saveCheckpoint({ ...checkpoint, phase: "committing" });
  report("committing", 0, 5);

  // Rows that no known key opens are left as stored: writing them would need their key.
  const readable = clips.filter((clip) => !unreadable.has(clip.id));
  let activeSwitched = false;
  try {
    await options.retainGroup(currentGroup);
    report("committing", 1, 5);
    storage.setActiveGroupKey(nextGroup);
    activeSwitched = true;
    await storage.upsertClips(rewritten);
    report("committing", 2, 5);
    for (const device of nextDevices) await storage.upsertDevice(device);
    await storage.discardOutbox();
    report("committing", 3, 5);
    await options.installGroup(nextGroup);
    report("committing", 4, 5);
    await options.saveCheckpoint(null);
    report("complete", 5, 5);
  } catch (failure) {
    report("rolling-back", 0, 4);
    try {
      storage.setActiveGroupKey(currentGroup);
      activeSwitched = false;
      await storage.upsertClips(readable);
      for (const device of devices) await storage.upsertDevice(device);
      await options.installGroup(currentGroup);
      await options.saveCheckpoint(null);
    } catch (rollbackFailure) {
      storage.setActiveGroupKey(activeSwitched ? nextGroup : currentGroup);
      throw new KeyRotationError(
        "commit-failed",
        ROTATION_MESSAGES.recovery,
        new RollbackError(failure, rollbackFailure),
      );
    }
    throw new KeyRotationError("commit-failed", ROTATION_MESSAGES.restored, failure);
  }

  return {
    oldKeyId: currentGroup.id,
    newKeyId: nextGroup.id,
    revokedDeviceId: options.revokedDeviceId,
    recoveryRequiredDeviceIds: nextDevices
      .filter((d) => d.trustState === "recovery-required")
      .map((d) => d.id),
    clips: rewritten.length,
    retainedBlobs: blobs.size,
    unreadableBlobs,
    unreadableClips: unreadable.size,
  };
}

export type RecoveryOptions = Omit<
  RotationOptions,
  "currentGroup" | "nextGroup" | "revokedDeviceId" | "onProgress"
> & {
  loadCheckpoint(): Promise<KeyRotationCheckpoint | null>;
  /** The id of the group key current now. */
  currentKeyId(): string;
};

/**
 * At start, once keys, storage and clock are ready: a rotation that had installed its key only
 * loses its checkpoint; any other is run again with the same new key, whichever phase it reached.
 */
export async function recoverRotation(
  options: RecoveryOptions,
): Promise<"none" | "removed" | "finished"> {
  const checkpoint = await options.loadCheckpoint();
  if (!checkpoint) return "none";
  if (checkpoint.newGroup.id === options.currentKeyId()) {
    await options.saveCheckpoint(null);
    return "removed";
  }
  await rotateGroupKey({
    ...options,
    currentGroup: checkpoint.oldGroup,
    nextGroup: checkpoint.newGroup,
    revokedDeviceId: checkpoint.revokedDeviceId ?? "",
    ...(checkpoint.startedAt !== undefined ? { now: () => String(checkpoint.startedAt) } : {}),
  });
  return "finished";
}

export const GROUP_KEY_CHANGED = "tarno://group-key-changed";

/** What removing a device needs of the page around the rotation. */
export interface UnpairHost {
  /** Stops device sync; nothing may seal or open a frame while the key changes. */
  stopSync(): Promise<void>;
  /** Marks every other device offline. */
  clearPresence(): Promise<void>;
  /** Runs the rotation with the page's storage and keys. */
  rotate(
    revokedDeviceId: string,
    onProgress?: (progress: RotationProgress) => void,
  ): Promise<RotationResult>;
  /** Re-seals stored pictures under the current key, in the background. */
  rekeyBlobs(reason: string): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  refreshDevices(): Promise<void>;
  /** Restarts device sync (the desktop application only). */
  restartSync?(reason: string): Promise<void>;
  logFailure(event: string, error: unknown): void;
}

/** Revokes a device: sync stops first and always restarts, success or not. */
export async function unpairDevice(
  host: UnpairHost,
  id: string,
  onProgress?: (progress: RotationProgress) => void,
): Promise<RotationResult> {
  try {
    await host.stopSync();
    await host.clearPresence();
    const result = await host.rotate(id, onProgress);
    void host.rekeyBlobs("rotation").catch((error: unknown) => {
      host.logFailure("blobs.rekey.failed", error);
    });
    await host.emit(GROUP_KEY_CHANGED, {});
    await host.refreshDevices();
    return result;
  } finally {
    await host.restartSync?.("key-rotated").catch((error: unknown) => {
      host.logFailure("sync.restart.failed", error);
    });
  }
}

/** The key store's side of a rotation. */
export interface RotationKeys {
  current(): GroupKey;
  groups(): GroupKey[];
  retainGroup(key: GroupKey): Promise<void>;
  installGroup(key: GroupKey): Promise<void>;
  saveCheckpoint(record: KeyRotationCheckpoint | null): Promise<void>;
  loadCheckpoint(): Promise<KeyRotationCheckpoint | null>;
}

/** The page's own key store. */
export function pageRotationKeys(): RotationKeys {
  return {
    current: getGroupKey,
    groups: getGroupKeys,
    retainGroup: retainGroupKey,
    installGroup: installGroupKey,
    saveCheckpoint: saveRotationCheckpoint,
    loadCheckpoint: loadRotationCheckpoint,
  };
}

/** The rotation's options over a storage, a blob store and the key store. */
export function rotationOver(
  storage: RotationStorage,
  blobStore: RotationOptions["blobStore"],
  keys: RotationKeys,
): Omit<RotationOptions, "currentGroup" | "revokedDeviceId"> & RecoveryOptions {
  return {
    storage,
    blobStore,
    // Read when a rotation runs: a start without a checkpoint never touches the keys.
    get groups() {
      return keys.groups();
    },
    retainGroup: (key) => keys.retainGroup(key),
    installGroup: (key) => keys.installGroup(key),
    saveCheckpoint: (record) => keys.saveCheckpoint(record),
    loadCheckpoint: () => keys.loadCheckpoint(),
    currentKeyId: () => keys.current().id,
  };
}
