// The command palette's filtering per keystroke over the whole list the main window hands it
// (its commands, 40 collections, 6 smart collections, 10 types, 30 labels and 100 clips), beside
// a floor: one locale lower-case substring test per entry, the least any filter does. Each round
// types a few queries key by key, alternating filter and floor per keystroke. Prints
// min/median/max per keystroke and the median ratio; the goal is under 2 ms.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/palette.bench.ts
import { describe, it } from "vitest";
import { filterCommands, type Filterable } from "@tarno/core/palette";

const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 200);
const WORDS =
  "invoice march report draft notes standup meeting travel receipt password link address phone recipe budget quarterly design review signature greeting".split(
    " ",
  );

function seeded(seed: number) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

function paletteList(): Filterable[] {
  const random = seeded(7);
  const pick = () => WORDS[Math.floor(random() * WORDS.length)]!;
  const list: Filterable[] = [
    "Keyboard shortcuts|Cheatsheet",
    "Open settings|",
    "Search clips|Library",
    "Open paste stack|2 clips",
    "Open trash|5 deleted",
    "New clip|Create",
    "Pause capture|Running",
    "Send files to a device|Nearby devices",
    "Pair a device|Sync",
    "Set up on-device AI|Models",
  ].map((entry) => {
    const [label, hint] = entry.split("|") as [string, string];
    return hint ? { label, hint } : { label };
  });
  for (let i = 0; i < 40; i++) list.push({ label: `Open ${pick()} ${i}`, hint: "Collection" });
  for (let i = 0; i < 6; i++)
    list.push({ label: `Open ${pick()} smart`, hint: "Smart collection" });
  for (const type of [
    "Links",
    "Text",
    "Code",
    "Emails",
    "Phone numbers",
    "Addresses",
    "Colors",
    "Images",
    "Files",
    "Secrets",
  ])
    list.push({ label: `Open ${type}`, hint: "Type" });
  for (let i = 0; i < 30; i++)
    list.push({ label: `Open ${pick()}`, hint: `Label · ${i + 1} clips` });
  for (let i = 0; i < 100; i++) {
    const words = Array.from({ length: 3 + Math.floor(random() * 9) }, pick);
    list.push({
      label: words.join(" "),
      hint: i % 7 === 0 ? "Snippet · Mail · ;sig" : "Clip",
      literal: true,
    });
  }
  return list;
}

const floor = (list: readonly Filterable[], query: string) => {
  const q = query.trim().toLocaleLowerCase();
  return list.filter((entry) => entry.label.toLocaleLowerCase().includes(q));
};

function stats(values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    min: sorted[0]!,
    median: sorted[Math.floor(sorted.length / 2)]!,
    p99: sorted[Math.floor(sorted.length * 0.99)]!,
    max: sorted.at(-1)!,
  };
}

const fmt = (s: ReturnType<typeof stats>) =>
  `${(s.min * 1000).toFixed(1)} / ${(s.median * 1000).toFixed(1)} / ${(s.max * 1000).toFixed(1)} µs (p99 ${(s.p99 * 1000).toFixed(1)} µs)`;

describe("palette filtering", () => {
  it("per keystroke over the whole list", () => {
    const list = paletteList();
    const queries = ["open settings", "invoice march", "qrtly rpt", "zzqx"];
    const keystrokes = queries.flatMap((q) => [...q].map((_, i) => q.slice(0, i + 1)));
    let sink = 0;
    for (let i = 0; i < 20; i++)
      for (const k of keystrokes) sink += filterCommands(list, k).length + floor(list, k).length;
    const filter: number[] = [];
    const base: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const k of keystrokes) {
        let start = performance.now();
        sink += filterCommands(list, k).length;
        filter.push(performance.now() - start);
        start = performance.now();
        sink += floor(list, k).length;
        base.push(performance.now() - start);
      }
    }
    const f = stats(filter);
    const b = stats(base);
    console.log(
      `palette filtering, ${list.length} entries, ${filter.length} keystrokes (min / median / max):\n` +
        `  filterCommands ${fmt(f)}\n  floor          ${fmt(b)}\n` +
        `  median ratio ${(f.median / b.median).toFixed(1)}×; goal under 2 ms (${sink > 0 ? "ok" : ""})`,
    );
  });
});
