// What the page benchmarks that draw a test page in headless Chromium share: the page built on
// its own and served, a browser whose frame rate is uncapped (so a frame's time is its work), and
// a scroll run that answers the time of every frame.
import { resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { serveFixturePage } from "../harness";

export interface BenchSite {
  browser: Browser;
  url: string;
  close: () => Promise<void>;
}

/**
 * Builds `<name>.html` of the test pages, as a production build, into the benchmark's own
 * artifacts folder and serves it.
 */
export async function openBenchSite(name: string, artifacts: string): Promise<BenchSite> {
  // Built as the pages ship: under the test runner's NODE_ENV the build takes React's development
  // runtime, whose checks cost more per frame than the page's own work.
  const runnerEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = "production";
  let site: Awaited<ReturnType<typeof serveFixturePage>>;
  try {
    site = await serveFixturePage(
      name,
      resolve(import.meta.dirname, "../../../build/test-artifacts", artifacts),
    );
  } finally {
    if (runnerEnv === undefined) delete process.env.NODE_ENV;
    else process.env.NODE_ENV = runnerEnv;
  }
  const browser = await chromium.launch({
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
  return {
    browser,
    url: site.url,
    close: async () => {
      await browser.close();
      await site.close();
    },
  };
}

export const quantile = (values: number[], q: number) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!;
};

/** Scrolls `selector` by `step` px every frame from the top; answers the times between frames. */
export function scrollRun(
  page: Page,
  selector: string,
  frames: number,
  step: number,
): Promise<number[]> {
  return page.evaluate(
    async ([sel, count, by]) => {
      const box = document.querySelector<HTMLElement>(sel)!;
      const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
      box.scrollTop = 0;
      await frame();
      await frame();
      const times: number[] = [];
      let last = await frame();
      for (let i = 0; i < count; i += 1) {
        box.scrollTop += by;
        const now = await frame();
        times.push(now - last);
        last = now;
      }
      return times;
    },
    [selector, frames, step] as const,
  );
}
