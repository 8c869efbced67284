// The pairing failures, each with its own error name so the views can tell them apart, and the
// sentence shown for any failure.
import type { Device } from "../records";

export const PIN_MISMATCH =
  "Pairing verification failed. The PIN is wrong, or someone may be intercepting the connection.";
export const PAIRING_EXPIRED = "This pairing code has expired. Start again on the other device.";
export const GROUP_CONFLICT =
  "These devices belong to different existing sync groups. Choose which group to keep before pairing.";
export const GROUP_CHANGED = "The pairing group changed. Start pairing again.";
export const PAIRING_UNVERIFIED =
  "Pairing couldn’t be verified. Make a new code on the other device and try again.";
export const PAIRING_DID_NOT_FINISH = "Pairing didn’t finish. Start again.";

export class PairingClockError extends Error {
  override name = "PairingClockError";
}

export class PairingPinError extends Error {
  override name = "PairingPinError";
}

export class PairingIntegrityError extends Error {
  override name = "PairingIntegrityError";
}

export class PairingGroupConflictError extends Error {
  override name = "PairingGroupConflictError";
  constructor() {
    super(GROUP_CONFLICT);
  }
}

/** Names joined as a reader would say them: "A", "A and B", "A, B and C". */
function joinNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
}

export function groupChangeMessage(names: readonly string[]): string {
  const one = names.length === 1;
  const they = one ? "it" : "they";
  const is = one ? "is" : "are";
  return (
    `This device is paired with ${joinNames(names)}. Joining replaces this device's encryption ` +
    `key with the inviting device's, so ${they} will stop syncing here unless ${they} ${is} ` +
    "already in the group you are joining.\n\n" +
    "To add a device to a group that already works, show the code on a device that is in it and " +
    "join from the one that is not, since the device showing the code keeps its key."
  );
}

/** Joining would replace this device's group key while other devices still rely on it. */
export class PairingGroupChangeError extends Error {
  override name = "PairingGroupChangeError";
  constructor(readonly devices: Device[]) {
    super(groupChangeMessage(devices.map((device) => device.name)));
  }
}

/** The text to show for a pairing failure. */
export function pairingFailureMessage(
  error: unknown,
  fallback: string = PAIRING_DID_NOT_FINISH,
): string {
  if (error instanceof Error && error.name === "PairingIntegrityError") return PAIRING_UNVERIFIED;
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message || fallback;
}
