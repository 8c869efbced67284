// The per-device file-transfer keys: derived from each pair key, pushed to the core as one table.
// The core refuses a transfer for a device it holds no key for, so the table follows every change
// of the device list or the group key.
import { hmac } from "@noble/hashes/hmac.js";
import { sha256 } from "@noble/hashes/sha2.js";
import {
  decodeBase64,
  derivePairKey,
  deviceIdMatches,
  encodeBase64,
  utf8Bytes,
  WIRE_LABELS,
  type DeviceIdentity,
  type GroupKey,
} from "@tarno/core/crypto";

/** What the transfer code needs to know of a device of the group. */
export interface TransferDevice {
  id: string;
  name: string;
  platform: string;
  publicKey: string;
  paired: boolean;
  isCurrent: boolean;
  trustState?: string;
}

/** Both devices of a pair get the same key: the pair key is symmetric and the label fixed. */
export function transferKeyForDevice(
  identity: DeviceIdentity,
  device: Pick<TransferDevice, "publicKey">,
  groupKey: GroupKey,
): string {
  const pair = derivePairKey(identity, device.publicKey, groupKey);
  return encodeBase64(hmac(sha256, decodeBase64(pair.key), utf8Bytes(WIRE_LABELS.transferKey)));
}

export function deriveTransferKeys(
  identity: DeviceIdentity,
  groupKey: GroupKey,
  devices: readonly TransferDevice[],
): Record<string, string> {
  const keys: Record<string, string> = {};
  for (const device of devices) {
    if (device.isCurrent || !device.paired || device.trustState === "revoked") continue;
    if (!deviceIdMatches(device.id, device.publicKey)) continue;
    keys[device.id] = transferKeyForDevice(identity, device, groupKey);
  }
  return keys;
}

function fingerprint(groupKey: GroupKey, devices: readonly TransferDevice[]): string {
  return [
    groupKey.id,
    groupKey.key,
    ...devices.map((d) => [d.id, d.publicKey, String(d.paired), d.trustState ?? ""].join(":")),
  ].join("|");
}

export interface KeyPushSources {
  setTransferKeys(keys: Record<string, string>): Promise<void>;
  identity(): DeviceIdentity;
  groupKey(): GroupKey;
  devices(): readonly TransferDevice[];
}

/**
 * The push of the key table. The last fingerprint pushed lives only in this closure, never in
 * storage: it holds the group key.
 */
export function createTransferKeyPusher(
  sources: KeyPushSources,
): (force: boolean) => Promise<void> {
  let last: string | null = null;
  return async (force) => {
    try {
      const groupKey = sources.groupKey();
      const devices = sources.devices();
      const print = fingerprint(groupKey, devices);
      if (!force && print === last) return;
      last = print;
      try {
        await sources.setTransferKeys(deriveTransferKeys(sources.identity(), groupKey, devices));
      } catch (error) {
        if (last === print) last = null;
        throw error;
      }
    } catch {
      // Keys not loaded yet, or the core refused: the next run tries again.
    }
  };
}
