// Library grid frame times in Chromium while scrolling through 10,000 and 100,000 cards: the frame
// rate is left uncapped, so the time between frames is the work each frame takes. Each run
// alternates with a floor: the same cards drawn once into a plain box in the grid's place and
// scrolled with no script, which is what the browser alone spends painting them. Prints the
// per-run p95 and median frame as min / median / max over the rounds, beside the floor and the
// 16.7 ms goal.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/library.bench.ts
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { openBenchSite, quantile, scrollRun, type BenchSite } from "./chromium";

const SIZES = (process.env.TARNO_BENCH_SIZES ?? "10000,100000").split(",").map(Number);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 10);
const FRAMES = 240;
// A wheel notch scrolls 100 px; 300 px a frame is a fast flick that brings new rows every frame.
const STEPS = (process.env.TARNO_BENCH_STEPS ?? "100,300").split(",").map(Number);

interface Stats {
  min: number;
  median: number;
  max: number;
}

function stats(values: number[]): Stats {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    min: sorted[0]!,
    median: sorted[Math.floor(sorted.length / 2)]!,
    max: sorted[sorted.length - 1]!,
  };
}

const fmt = (s: Stats) => `${s.min.toFixed(2)} / ${s.median.toFixed(2)} / ${s.max.toFixed(2)} ms`;

describe.sequential("library grid benchmark", () => {
  let site: BenchSite;
  let browser: Browser;

  beforeAll(async () => {
    site = await openBenchSite("library", "library-bench");
    browser = site.browser;
  }, 120_000);

  afterAll(async () => {
    await site?.close();
  });

  for (const size of SIZES) {
    it(`at ${size} clips`, async () => {
      const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
      const opened = performance.now();
      await page.goto(`${site.url}/library.html?source=memory&count=${size}`);
      await page.locator(".library-card").first().waitFor({ timeout: 60_000 });
      const openMs = performance.now() - opened;
      // The floor: the same cards, drawn once into a plain box in the grid's place and scrolled
      // with no script at all: what the browser alone spends on painting them while scrolling.
      await page.evaluate(
        ([rowsNeeded]) => {
          const grid = document.querySelector<HTMLElement>(".library-grid-scroll")!;
          const drawn = [...grid.querySelectorAll<HTMLElement>(".library-card")];
          const columns = Number(grid.dataset.columns);
          const box = grid.getBoundingClientRect();
          const floor = document.createElement("div");
          floor.id = "floor";
          floor.className = "library-grid-scroll";
          floor.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;height:${box.height}px;margin:0;z-index:50;background:var(--app-bg)`;
          const list = document.createElement("ul");
          list.className = "library-grid";
          list.style.gridTemplateColumns = `repeat(${columns}, 208px)`;
          for (let i = 0; i < (rowsNeeded as number) * columns; i += 1) {
            const card = drawn[i % drawn.length]!.cloneNode(true) as HTMLElement;
            card.removeAttribute("style");
            list.append(card);
          }
          floor.append(list);
          document.body.append(floor);
          floor.hidden = true;
        },
        [Math.ceil((FRAMES * Math.max(...STEPS) + 1000) / 194)] as const,
      );
      const lines: string[] = [];
      for (const step of STEPS) {
        const real = { p95: [] as number[], median: [] as number[], worst: [] as number[] };
        const floor = { p95: [] as number[], median: [] as number[], worst: [] as number[] };
        for (let round = 0; round < ROUNDS; round += 1) {
          for (const useFloor of round % 2 === 0 ? [false, true] : [true, false]) {
            await page.evaluate((on) => {
              document.getElementById("floor")!.hidden = !on;
            }, useFloor);
            const times = await scrollRun(
              page,
              useFloor ? "#floor" : ".library-grid-scroll",
              FRAMES,
              step,
            );
            const into = useFloor ? floor : real;
            into.p95.push(quantile(times, 0.95));
            into.median.push(quantile(times, 0.5));
            into.worst.push(Math.max(...times));
          }
        }
        const line = (name: string, r: number[], f: number[]) => {
          const rs = stats(r);
          const fs = stats(f);
          return `  ${name.padEnd(28)} ${fmt(rs)}   floor ${fmt(fs)}   ratio ${(rs.median / fs.median).toFixed(2)}`;
        };
        lines.push(
          line(`${step} px/frame: frame p95`, real.p95, floor.p95),
          line(`${step} px/frame: frame median`, real.median, floor.median),
          line(`${step} px/frame: worst frame`, real.worst, floor.worst),
        );
      }
      console.log(
        [
          `library grid at ${size} clips (page open ${openMs.toFixed(0)} ms; ${ROUNDS} rounds of ${FRAMES} frames; per-run figures as min / median / max; goal p95 16.7 ms)`,
          ...lines,
        ].join("\n"),
      );
      await page.close();
    }, 600_000);
  }
});
