// Showing this computer's recovery key once the user has proved it is them, and taking a typed key
// as the current group key so the backups made under it open here.
import { decodeRecoveryKey, encodeRecoveryKey } from "@tarno/core/backup";
import type { GroupKey } from "@tarno/core/crypto";

export const PAIRED_ELSEWHERE =
  "This computer is paired with other devices, which share its current key. Remove them in Devices first, or restore from a backup this computer's own key opens.";
export const GROUP_KEY_CHANGED_EVENT = "tarno://group-key-changed";

export interface RecoveryHost {
  group(): GroupKey;
  requireVerification(): boolean;
  /** Whether the user proved it is them; a failure counts as no. */
  verifyUser(): Promise<boolean>;
  listDevices(): Promise<{ isCurrent: boolean; paired: boolean; trustState: string }[]>;
  /** Makes the key current, keeping the previous one as a retired key. */
  installGroupKey(key: GroupKey): Promise<void>;
  rekeyBlobs(reason: string): Promise<void>;
  emit(event: string, payload: unknown): Promise<void>;
  restartSync?(reason: string): Promise<void>;
}

/** The current group key's recovery key, or null when the user did not confirm it is them. */
export async function recoveryKey(host: RecoveryHost): Promise<string | null> {
  if (host.requireVerification()) {
    let confirmed = false;
    try {
      confirmed = (await host.verifyUser()) === true;
    } catch {
      confirmed = false;
    }
    if (!confirmed) return null;
  }
  return encodeRecoveryKey(host.group());
}

/** Adopts a typed recovery key: "already" when it is the current key, else "adopted". */
export async function useRecoveryKey(
  host: RecoveryHost,
  text: string,
): Promise<"already" | "adopted"> {
  const key = decodeRecoveryKey(text);
  const current = host.group();
  if (key.id === current.id && key.key === current.key) return "already";
  const devices = await host.listDevices();
  if (devices.some((d) => !d.isCurrent && d.paired && d.trustState !== "revoked")) {
    throw new Error(PAIRED_ELSEWHERE);
  }
  await host.installGroupKey(key);
  // A blob left under the earlier key still opens with it, which stays retired here.
  await host.rekeyBlobs("recovery").catch(() => undefined);
  await host.emit(GROUP_KEY_CHANGED_EVENT, null).catch(() => undefined);
  await host.restartSync?.("group-key-changed");
  return "adopted";
}
