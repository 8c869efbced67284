// When clips leave the library by themselves: the expiry a user sets on a clip, and the days a
// clip spends in Trash before the sweep deletes it. Every function takes the time it compares
// against, so callers read their one clock and tests fix it.

/** A source of the current time in milliseconds. */
export type Clock = () => number;

export const systemClock: Clock = () => Date.now();

export const ONE_DAY_MS = 86_400_000;
/** How long a clip stays in Trash before the sweep deletes it for good. */
export const TRASH_KEEP_MS = 720 * 3_600_000;
/** The days the Trash view counts down from. */
export const TRASH_KEEP_DAYS = 30;
/** At this many days left or fewer a Trash row is urgent. */
export const TRASH_URGENT_DAYS = 3;
/** Five years of 365 days. */
export const MAX_CUSTOM_EXPIRY_MINUTES = 2_628_000;

export type ExpiryChoiceId = "never" | "1h" | "24h" | "7d" | "30d";

export interface ExpiryChoice {
  readonly id: ExpiryChoiceId;
  readonly label: string;
  readonly minutes: number | null;
}

export const expiryChoices: readonly ExpiryChoice[] = [
  { id: "never", label: "Never", minutes: null },
  { id: "1h", label: "1 hour", minutes: 60 },
  { id: "24h", label: "24 hours", minutes: 1_440 },
  { id: "7d", label: "7 days", minutes: 10_080 },
  { id: "30d", label: "30 days", minutes: 43_200 },
];

export const EXPIRY_UNREADABLE = "That isn't a date Tarno can read.";
export const EXPIRY_PASSED = "That time has already passed. Delete the clip instead.";
export const EXPIRY_TOO_FAR = "Expiry can be at most 5 years away.";

const ms = (now: Date | number) => (typeof now === "number" ? now : now.getTime());

/** The expiry time of a choice made now, or null for "never" (or an unknown choice). */
export function expiryAtFor(
  choice: ExpiryChoiceId | ExpiryChoice,
  now: Date | number,
): string | null {
  const found = typeof choice === "string" ? expiryChoices.find((c) => c.id === choice) : choice;
  if (!found || found.minutes === null) return null;
  return new Date(ms(now) + found.minutes * 60_000).toISOString();
}

export type CustomExpiry = { ok: true; value: string } | { ok: false; error: string };

/** A date the user typed or picked, checked: readable, in the future, at most 5 years away. */
export function validateCustomExpiry(
  date: Date | string | number,
  now: Date | number,
): CustomExpiry {
  const at = date instanceof Date ? date.getTime() : new Date(date).getTime();
  if (!Number.isFinite(at)) return { ok: false, error: EXPIRY_UNREADABLE };
  const from = ms(now);
  if (at <= from) return { ok: false, error: EXPIRY_PASSED };
  if (at - from > MAX_CUSTOM_EXPIRY_MINUTES * 60_000) return { ok: false, error: EXPIRY_TOO_FAR };
  return { ok: true, value: new Date(at).toISOString() };
}

/** The choice an expiry time corresponds to (within a minute), "never" without one. */
export function matchExpiryChoice(
  expiresAt: string | null | undefined,
  now: Date | number,
): ExpiryChoice | undefined {
  if (expiresAt === null || expiresAt === undefined) return expiryChoices[0];
  const left = (Date.parse(expiresAt) - ms(now)) / 60_000;
  if (!Number.isFinite(left)) return undefined;
  return expiryChoices.find((c) => c.minutes !== null && Math.abs(c.minutes - left) <= 1);
}

const counted = (n: number, unit: string) => `in ${n} ${unit}${n === 1 ? "" : "s"}`;

/** "now", "in 5 minutes", "in 47 hours", "in 2 days". */
export function expiryCountdown(expiresAt: string | null | undefined, now: Date | number): string {
  const at = expiresAt ? Date.parse(expiresAt) : NaN;
  const minutes = Math.round((at - ms(now)) / 60_000);
  if (!Number.isFinite(minutes) || minutes <= 0) return "now";
  if (minutes < 60) return counted(minutes, "minute");
  const hours = Math.round(minutes / 60);
  if (hours < 48) return counted(hours, "hour");
  return counted(Math.round(hours / 24), "day");
}

export interface ExpiryDescription {
  summary: string;
  effects: string[];
}

export const KEPT_SUMMARY =
  "This clip is kept until you delete it, or your retention window removes it.";

/** What setting this expiry means for the clip, on this device and on the others. */
export function describeExpiry(
  clip: { sensitive?: boolean; meta?: { localOnly?: boolean } },
  expiresAt: string | null | undefined,
  otherDevices = 0,
  now: Date | number = systemClock(),
): ExpiryDescription {
  if (!expiresAt) return { summary: KEPT_SUMMARY, effects: [] };
  const when = new Date(expiresAt);
  const local = Number.isFinite(when.getTime())
    ? when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" })
    : expiresAt;
  const effects = [
    `Removed from this device at ${local}.`,
    "Its derived data goes with it: search index entry, semantic vector, OCR text, translation, link preview, and any contested-snippet safety copy.",
  ];
  if (clip.meta?.localOnly === true || clip.sensitive === true) {
    effects.push("This clip is local-only, so no other device has a copy to remove.");
  } else if (otherDevices <= 0) {
    effects.push(
      "No other device is paired yet. A device paired before it expires will receive the clip, and its removal.",
    );
  } else {
    const one = otherDevices === 1;
    effects.push(
      `Your ${otherDevices} other device${one ? "" : "s"} remove${one ? "s" : ""} it when they next sync. That happens when they are next online, not necessarily at the moment above.`,
      "A device that is offline at that moment still holds the clip until it reconnects.",
    );
  }
  effects.push(
    "Anything already copied out of Tarno, pasted into another app, or left on a system clipboard is beyond Tarno's reach.",
  );
  return { summary: `Expires ${expiryCountdown(expiresAt, now)}.`, effects };
}

// ---- Trash ----------------------------------------------------------------------------------

/** Whole days left before the sweep, never below 0; null for an unreadable deletion time. */
export function trashDaysLeft(
  deletedAt: string | null | undefined,
  now: Date | number,
): number | null {
  const at = deletedAt ? Date.parse(deletedAt) : NaN;
  if (!Number.isFinite(at)) return null;
  const days = Math.floor((ms(now) - at) / ONE_DAY_MS);
  return Math.max(0, TRASH_KEEP_DAYS - Math.max(0, days));
}

export interface TrashBadge {
  label: string;
  urgent: boolean;
  daysLeft: number | null;
}

/** The retention badge of a Trash row. */
export function trashBadge(deletedAt: string | null | undefined, now: Date | number): TrashBadge {
  const daysLeft = trashDaysLeft(deletedAt, now);
  if (daysLeft === null) return { label: "Deleted", urgent: false, daysLeft };
  const label =
    daysLeft === 0 ? "Gone after today" : `${daysLeft} day${daysLeft === 1 ? "" : "s"} left`;
  return { label, urgent: daysLeft <= TRASH_URGENT_DAYS, daysLeft };
}

export type TrashGroup = "Today" | "Yesterday" | "This week" | "Earlier";

/** The day group of a deletion time, by local midnights. */
export function trashGroupOf(deletedAt: string | null | undefined, now: Date | number): TrashGroup {
  const at = deletedAt ? Date.parse(deletedAt) : NaN;
  if (!Number.isFinite(at)) return "Earlier";
  const midnight = new Date(ms(now));
  midnight.setHours(0, 0, 0, 0);
  const dayStart = (back: number) => {
    const d = new Date(midnight);
    d.setDate(d.getDate() - back);
    return d.getTime();
  };
  if (at >= dayStart(0)) return "Today";
  if (at >= dayStart(1)) return "Yesterday";
  if (at >= dayStart(6)) return "This week";
  return "Earlier";
}
