// The command score: a small fuzzy match of a query against a command's label (then its hint),
// favouring a plain substring, consecutive characters and word starts. The palette and the
// settings search rank with it.

const WORD_SEPARATORS = new Set([
  " ",
  "-",
  "_",
  ".",
  "/",
  "\\",
  ":",
  "·",
  "(",
  "[",
  "{",
  "’",
  "'",
  ",",
]);

const isWordStart = (text: string, x: number) => x === 0 || WORD_SEPARATORS.has(text[x - 1]!);

function matchFrom(text: string, query: string, start: number, window: number): number | null {
  let cursor = start;
  let previous = -2;
  let points = 0;
  for (const c of query) {
    const x = text.indexOf(c, cursor);
    if (x < 0 || x - start + 1 > window) return null;
    points += 1;
    if (x === previous + 1) points += 10;
    if (isWordStart(text, x)) points += 14;
    if (x > cursor) points -= Math.min(x - cursor, 6);
    previous = x;
    cursor = x + c.length;
  }
  return points;
}

function scoreText(original: string, rawQuery: string): number | null {
  if (rawQuery === "") return 0;
  const text = original.toLocaleLowerCase();
  const query = rawQuery.toLocaleLowerCase();
  const found = text.indexOf(query);
  const base = found === 0 ? 75 : found > 0 ? 45 : 0;
  const window = found >= 0 ? Infinity : Math.max(24, 4 * query.length);
  const first = query[0]!;
  let best: number | null = null;
  for (let p = text.indexOf(first); p >= 0; p = text.indexOf(first, p + 1)) {
    const points = matchFrom(text, query, p, window);
    if (points !== null && (best === null || points > best)) best = points;
    if (found >= 0) break;
  }
  return best === null ? null : base + best - 0.01 * text.length;
}

/** The score of `query` against `label`, else against `hint` less 100; null when neither matches. */
export function commandScore(
  label: string,
  hint: string | undefined,
  query: string,
): number | null {
  const own = scoreText(label, query);
  if (own !== null) return own;
  if (hint === undefined) return null;
  const second = scoreText(hint, query);
  return second === null ? null : second - 100;
}

export interface Filterable {
  readonly label: string;
  readonly hint?: string;
  /** Found only by a plain substring of its label or hint (clip titles, not commands). */
  readonly literal?: boolean;
}

/** The commands for a query, best first; equal scores keep their order, an empty query keeps all. */
export function filterCommands<T extends Filterable>(
  commands: readonly T[],
  rawQuery: string,
): T[] {
  const query = rawQuery.trim();
  if (query === "") return [...commands];
  const lower = query.toLocaleLowerCase();
  const scored: { command: T; score: number; order: number }[] = [];
  commands.forEach((command, order) => {
    if (
      command.literal &&
      !command.label.toLocaleLowerCase().includes(lower) &&
      !(command.hint ?? "").toLocaleLowerCase().includes(lower)
    )
      return;
    const score = commandScore(command.label, command.hint, query);
    if (score !== null) scored.push({ command, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.map((entry) => entry.command);
}
