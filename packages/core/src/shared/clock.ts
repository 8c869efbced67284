// Lamport clocks that stamp every change of a clip or collection field, so merges can order them.

export interface LamportClock {
  readonly counter: number;
  /** The first 12 characters of the device's identity public key. */
  readonly deviceId: string;
}

/** The device's clock; device sync owns the real one. */
export interface DeviceClock {
  /** A new clock one above the highest counter seen, for this device. */
  tick(): LamportClock;
  /** Raises the counter to at least the observed one. */
  observe(clock: LamportClock): void;
}

/**
 * Orders clocks by counter, then by device id (code units): negative, zero or positive, the
 * difference of the counters when they differ.
 */
export function compareClocks(a: LamportClock, b: LamportClock): number {
  if (a.counter !== b.counter) return a.counter - b.counter;
  if (a.deviceId === b.deviceId) return 0;
  return a.deviceId < b.deviceId ? -1 : 1;
}

/**
 * The `updatedAt` of a local change: now, or the previous one when this device's clock is behind
 * it. Merges keep the later `updatedAt`, so a change stamped earlier would leave its own device
 * alone with the earlier time for good.
 */
export function changedAt(now: string, previous: string | undefined): string {
  return previous !== undefined && previous > now ? previous : now;
}

export function isLamportClock(value: unknown): value is LamportClock {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.counter === "number" && Number.isFinite(v.counter) && typeof v.deviceId === "string"
  );
}
