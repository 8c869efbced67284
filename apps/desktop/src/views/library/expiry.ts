// What the bulk expiry dialog needs of the expiry rules. The view takes them as one object so the
// shared rules can replace these when they land; these follow the same texts.
export interface ExpiryChoice {
  id: string;
  label: string;
  minutes: number | null;
}

export interface ExpiryRules {
  choices: readonly ExpiryChoice[];
  /** The ISO time of a choice, or null for never. */
  atFor(choice: ExpiryChoice, now: Date): string | null;
  /** The ISO time of a custom value, or the sentence refusing it. */
  validateCustom(value: string, now: Date): { at: string } | { error: string };
  /** The effects of expiring at a time, with the number of other paired devices. */
  effects(at: string | null, otherDevices: number, options?: { localOnly?: boolean }): string[];
}

const LONGEST_MINUTES = 2_628_000;

export const defaultExpiryRules: ExpiryRules = {
  choices: [
    { id: "never", label: "Never", minutes: null },
    { id: "1h", label: "1 hour", minutes: 60 },
    { id: "24h", label: "24 hours", minutes: 1_440 },
    { id: "7d", label: "7 days", minutes: 10_080 },
    { id: "30d", label: "30 days", minutes: 43_200 },
  ],
  atFor: (choice, now) =>
    choice.minutes === null
      ? null
      : new Date(now.getTime() + choice.minutes * 60_000).toISOString(),
  validateCustom(value, now) {
    const at = new Date(value);
    if (value.trim() === "" || Number.isNaN(at.getTime())) {
      return { error: "That isn't a date Tarno can read." };
    }
    if (at.getTime() <= now.getTime()) {
      return { error: "That time has already passed. Delete the clip instead." };
    }
    if (at.getTime() - now.getTime() > LONGEST_MINUTES * 60_000) {
      return { error: "Expiry can be at most 5 years away." };
    }
    return { at: at.toISOString() };
  },
  effects(at, otherDevices, options = {}) {
    if (at === null) return [];
    const when = new Date(at).toLocaleString();
    const effects = [
      `Removed from this device at ${when}.`,
      "Its derived data goes with it: search index entry, semantic vector, OCR text, translation, link preview, and any contested-snippet safety copy.",
    ];
    if (options.localOnly) {
      effects.push("This clip is local-only, so no other device has a copy to remove.");
    } else if (otherDevices === 0) {
      effects.push(
        "No other device is paired yet. A device paired before it expires will receive the clip, and its removal.",
      );
    } else {
      effects.push(
        `Your ${otherDevices} other ${otherDevices === 1 ? "device removes" : "devices remove"} it when they next sync. That happens when they are next online, not necessarily at the moment above.`,
        "A device that is offline at that moment still holds the clip until it reconnects.",
      );
    }
    effects.push(
      "Anything already copied out of Tarno, pasted into another app, or left on a system clipboard is beyond Tarno's reach.",
    );
    return effects;
  },
};
