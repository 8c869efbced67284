// The card kit against the plain face the library grid had before it, in Chromium: a grid of
// 5,000 cards of every kind, the time to its first drawn frame and the frame times while
// scrolling 300 px a frame (uncapped frame rate, so a frame's time is its work). Prints min /
// median / max over the rounds for each face, and the kit's medians over the old face's.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/cards.bench.ts
import { resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, describe, it } from "vitest";
import { serveDist } from "../harness";

const COUNT = Number(process.env.TARNO_BENCH_COUNT ?? 5000);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 8);
const FRAMES = 240;
const STEP = 300;

const root = resolve(import.meta.dirname, "../../../apps/desktop/src/test/pages");
const out = resolve(import.meta.dirname, "../../../build/test-artifacts/cards-bench");

const sorted = (values: number[]) => [...values].sort((a, b) => a - b);
const quantile = (values: number[], q: number) =>
  sorted(values)[Math.min(values.length - 1, Math.floor(q * values.length))]!;
const median = (values: number[]) => quantile(values, 0.5);
const fmt = (values: number[]) => {
  const s = sorted(values);
  return `${s[0]!.toFixed(2)} / ${median(s).toFixed(2)} / ${s[s.length - 1]!.toFixed(2)} ms`;
};

function scrollRun(page: Page): Promise<number[]> {
  return page.evaluate(
    async ([frames, step]) => {
      const box = document.querySelector<HTMLElement>(".library-grid-scroll")!;
      const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
      box.scrollTop = 0;
      await frame();
      await frame();
      const times: number[] = [];
      let last = await frame();
      for (let i = 0; i < frames; i += 1) {
        box.scrollTop += step;
        const now = await frame();
        times.push(now - last);
        last = now;
      }
      return times;
    },
    [FRAMES, STEP] as const,
  );
}

describe.sequential("card kit benchmark", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    await build({
      root,
      configFile: false,
      logLevel: "warn",
      base: "./",
      plugins: [react()],
      build: {
        outDir: out,
        emptyOutDir: true,
        rollupOptions: { input: { cardgrid: resolve(root, "cardgrid.html") } },
      },
    });
    site = await serveDist(out);
    browser = await chromium.launch({
      executablePath: process.env.TARNO_CHROMIUM ?? "/usr/bin/chromium",
      args: [
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-frame-rate-limit",
        "--disable-gpu-vsync",
        "--no-first-run",
        "--disable-background-networking",
      ],
    });
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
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
        figures[face].p95.push(quantile(await scrollRun(page), 0.95));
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
