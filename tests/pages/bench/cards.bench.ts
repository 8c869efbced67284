// The card kit against the plain face the library grid had before it, in Chromium: a grid of
// 5,000 cards of every kind, the time to its first drawn frame and the frame times while
// scrolling 300 px a frame (uncapped frame rate, so a frame's time is its work). Prints min /
// median / max over the rounds for each face, and the kit's medians over the old face's.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/cards.bench.ts
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { openBenchSite, quantile, scrollRun, type BenchSite } from "./chromium";

const COUNT = Number(process.env.TARNO_BENCH_COUNT ?? 5000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 8);
const FRAMES = 240;
const STEP = 300;

const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
const median = (values: number[]) => quantile(values, 0.5);
const fmt = (values: number[]) => {
  const s = sorted(values);
  return `${s[0]!.toFixed(2)} / ${median(s).toFixed(2)} / ${s[s.length - 1]!.toFixed(2)} ms`;
};

describe.sequential("card kit benchmark", () => {
  let site: BenchSite;
  let browser: Browser;

  beforeAll(async () => {
    site = await openBenchSite("cardgrid", "cards-bench");
    browser = site.browser;
  }, 120_000);

  afterAll(async () => {
    await site?.close();
  });

  it(`grid of ${COUNT} cards`, async () => {
    const figures = {
      old: { first: [] as number[], p95: [] as number[] },
      kit: { first: [] as number[], p95: [] as number[] },
    };
    for (let round = 0; round < ROUNDS; round += 1) {
      for (const face of round % 2 === 0 ? (["old", "kit"] as const) : (["kit", "old"] as const)) {
        const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
        await page.goto(`${site.url}/cardgrid.html?count=${COUNT}&face=${face}`);
        await page.waitForFunction(() => window.__firstDraw !== undefined, null, {
          timeout: 60_000,
        });
        figures[face].first.push(await page.evaluate(() => window.__firstDraw!));
        figures[face].p95.push(
          quantile(await scrollRun(page, ".library-grid-scroll", FRAMES, STEP), 0.95),
        );
        await page.close();
      }
    }
    const ratio = (key: "first" | "p95") =>
      (median(figures.kit[key]) / median(figures.old[key])).toFixed(2);
    console.log(
      [
        `card grid of ${COUNT} cards (${ROUNDS} rounds; min / median / max; goal p95 16.7 ms)`,
        `  first draw      kit ${fmt(figures.kit.first)}   old ${fmt(figures.old.first)}   ratio ${ratio("first")}`,
        `  scroll p95      kit ${fmt(figures.kit.p95)}   old ${fmt(figures.old.p95)}   ratio ${ratio("p95")}`,
      ].join("\n"),
    );
  }, 600_000);
});
