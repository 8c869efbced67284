// What the store's benchmarks measure with: the longest task a piece of work holds the page's event
// loop for, and the median of a figure's rounds.

/** The wall time of `work` and the longest gap between two runs of a 0 ms timer meanwhile. */
export async function longestTask(work: () => Promise<unknown>): Promise<[number, number]> {
  let last = performance.now();
  let longest = 0;
  let running = true;
  const probe = () => {
    const t = performance.now();
    longest = Math.max(longest, t - last);
    last = t;
    if (running) setTimeout(probe, 0);
  };
  setTimeout(probe, 0);
  const start = performance.now();
  await work();
  const wall = performance.now() - start;
  running = false;
  return [wall, longest];
}

export function median(list: readonly number[]): number {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** Rounds of named figures, printed as one table with each figure's ratio to its floor. */
export class Figures {
  readonly rounds: Record<string, number[]> = {};

  note(name: string, value: number): void {
    (this.rounds[name] ??= []).push(value);
  }

  median(name: string): number {
    return median(this.rounds[name] ?? [Number.NaN]);
  }

  /** `floorOf` names a figure's floor; figures without one show no ratio. */
  print(floorOf: (name: string) => string | undefined, digits = 2): void {
    console.table(
      Object.entries(this.rounds).map(([name, list]) => {
        const sorted = [...list].sort((a, b) => a - b);
        const floorName = floorOf(name);
        return {
          figure: name,
          min: sorted[0]!.toFixed(digits),
          median: median(sorted).toFixed(digits),
          max: sorted.at(-1)!.toFixed(digits),
          "× floor": floorName ? (median(sorted) / this.median(floorName)).toFixed(2) : "",
        };
      }),
    );
  }
}
