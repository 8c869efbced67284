// Clip ids and timestamps as the clip record writes them.

import { v7 } from "uuid";

/** A new UUID version 7 in lower-case canonical text, ordered by creation time. */
export function newClipId(): string {
  return v7();
}

/** ISO-8601 UTC with milliseconds and "Z". */
export function isoTime(date: Date = new Date()): string {
  return date.toISOString();
}
