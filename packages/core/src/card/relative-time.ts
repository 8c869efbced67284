// Relative times on cards: "now", "5m", "1h 25m", "3h", "2d".

/** The time since `iso` in whole minutes, written short; a time in the future reads "now". */
export function relativeTime(iso: string, now: Date): string {
  const elapsed = now.getTime() - Date.parse(iso);
  const minutes = Number.isFinite(elapsed) ? Math.max(0, Math.floor(elapsed / 60_000)) : 0;
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m`;
  if (minutes < 1440) {
    const hours = Math.floor(minutes / 60);
    const rest = minutes % 60;
    return minutes > 60 && minutes < 120 && rest !== 0 ? `${hours}h ${rest}m` : `${hours}h`;
  }
  return `${Math.floor(minutes / 1440)}d`;
}
