// The device's Lamport clock and the stamps it puts on local edits. A stamp written onto a field
// is always greater than the one it replaces, even when this clock lags behind another device's.
import {
  applyFieldChange,
  moveToTrash,
  nextFieldClock,
  restoreFromTrash,
  setMembership,
} from "../clip/changes";
import type { DeviceClock, LamportClock } from "../shared/clock";

export { compareClocks } from "../shared/clock";

/** One per running library: issues this device's stamps and follows the greatest one seen. */
export class SyncClock implements DeviceClock {
  private counter: number;

  constructor(
    readonly deviceId: string,
    counter = 0,
  ) {
    this.counter = counter;
  }

  get value(): number {
    return this.counter;
  }

  tick(): LamportClock {
    this.counter += 1;
    return { counter: this.counter, deviceId: this.deviceId };
  }

  /** Moves up to the stamp's counter (not past it): the next tick is one above. */
  observe(stamp: LamportClock): void {
    if (stamp.counter > this.counter) this.counter = stamp.counter;
  }

  /** Start-up: follow the greatest counter the library holds (`maxLamportCounter`). */
  seed(maxCounter: number): void {
    if (maxCounter > 0) this.observe({ counter: maxCounter, deviceId: this.deviceId });
  }
}

/** The fresh stamp, unless it does not order after the previous: then previous + 1, own device. */
export const advanceClock = nextFieldClock;
/** A clip with a patch laid over it, `fieldsClock` advanced and `updatedAt` now. */
export const stampFields = applyFieldChange;
/** A clip moved to Trash: `deletedAt` now, `fieldsClock` advanced. */
export const stampTrash = moveToTrash;
/** A clip back from Trash: `deletedAt` removed, `fieldsClock` advanced. */
export const stampRestore = restoreFromTrash;
/** One collection's member entry set, its clock advanced; `fieldsClock` untouched. */
export const stampMembership = setMembership;
