// The name of a copy, for duplicated collections and duplicated clips alike: "Notes" becomes
// "Notes copy", then "Notes copy 2", and a copy of a copy counts on from the same base.

const COPY_SUFFIX = / copy(?: \d+)?$/i;
const HIGHEST_NUMBER = 999;

/** The text a copy is named after: trimmed, without a trailing copy mark, "Untitled" when empty. */
export function copyBase(text: string): string {
  const base = text.trim().replace(COPY_SUFFIX, "").trim();
  return base === "" ? "Untitled" : base;
}

/**
 * The first free name of base + " copy", base + " copy 2" … " copy 999", compared trimmed and
 * without case; when all are taken, the copy is told apart by the time.
 */
export function copyName(
  text: string,
  existing: Iterable<string>,
  nowMs: number = Date.now(),
): string {
  const taken = new Set<string>();
  for (const name of existing) taken.add(name.trim().toLowerCase());
  const base = copyBase(text);
  const first = `${base} copy`;
  if (!taken.has(first.toLowerCase())) return first;
  for (let n = 2; n <= HIGHEST_NUMBER; n++) {
    const candidate = `${base} copy ${n}`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
  return `${base} copy ${nowMs}`;
}
