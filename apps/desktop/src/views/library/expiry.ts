// What the bulk expiry dialog needs of the expiry rules, taken as one object so a test can give
// its own; by default the shared rules of packages/core.
import {
  describeExpiry,
  expiryAtFor,
  expiryChoices,
  validateCustomExpiry,
  type ExpiryChoice,
} from "@tarno/core/expiry";

export type { ExpiryChoice };

export interface ExpiryRules {
  choices: readonly ExpiryChoice[];
  /** The ISO time of a choice, or null for never. */
  atFor(choice: ExpiryChoice, now: Date): string | null;
  /** The ISO time of a custom value, or the sentence refusing it. */
  validateCustom(value: string, now: Date): { at: string } | { error: string };
  /** The effects of expiring at a time, with the number of other paired devices. */
  effects(at: string | null, otherDevices: number, options?: { localOnly?: boolean }): string[];
}

export const defaultExpiryRules: ExpiryRules = {
  choices: expiryChoices,
  atFor: (choice, now) => expiryAtFor(choice, now),
  validateCustom(value, now) {
    // A blank field is unreadable, not the epoch.
    const checked = validateCustomExpiry(value.trim() === "" ? Number.NaN : value, now);
    return checked.ok ? { at: checked.value } : { error: checked.error };
  },
  effects: (at, otherDevices, options = {}) =>
    describeExpiry({ meta: { localOnly: options.localOnly === true } }, at, otherDevices).effects,
};
