// The clip detail panel in Chromium over the seeded store of its page tests: the time from asking
// for a clip to its content drawn (goal under 100 ms), and from a keystroke in the code editor of
// a 2,000-line clip to its highlight redrawn (goal under 16 ms), for a clip past the colouring
// limit (drawn plain) and one within it (coloured). Prints min / median / max.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/detail.bench.ts
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { installFakeCore } from "../fakeCore";
import { openBenchSite, quantile, type BenchSite } from "./chromium";

const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 20);

const fmt = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  return `${s[0]!.toFixed(2)} / ${quantile(s, 0.5).toFixed(2)} / ${s[s.length - 1]!.toFixed(2)} ms`;
};

type DetailPage = {
  detailReady?: boolean;
  detailOpen(name: string): void;
};

describe.sequential("clip detail benchmark", () => {
  let site: BenchSite;
  let page: Page;

  beforeAll(async () => {
    site = await openBenchSite("detail", "detail-bench");
    page = await site.browser.newPage({ viewport: { width: 900, height: 800 } });
    await installFakeCore(page, { clips: 0, label: "main" });
    await page.goto(`${site.url}/detail.html`);
    await page.waitForFunction(() => (window as unknown as DetailPage).detailReady === true, null, {
      timeout: 60_000,
    });
  }, 120_000);

  afterAll(async () => {
    await site?.close();
  });

  /** From asking for the clip to the frame after its content is in the page. */
  const openTime = (name: string) =>
    page.evaluate(async (clip) => {
      const w = window as unknown as DetailPage;
      const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
      w.detailOpen("none");
      await frame();
      await frame();
      const start = performance.now();
      w.detailOpen(clip);
      while (!document.querySelector(".clip-detail-content")) await frame();
      await frame();
      return performance.now() - start;
    }, name);

  it("panel opened to content drawn", async () => {
    const figures: Record<string, number[]> = {
      note: [],
      code2000: [],
      coloured2000: [],
      json: [],
    };
    for (let round = 0; round < ROUNDS; round++) {
      for (const name of Object.keys(figures)) figures[name]!.push(await openTime(name));
    }
    console.log(
      [
        `detail opened → content drawn (${ROUNDS} rounds; min / median / max; goal 100 ms)`,
        ...Object.entries(figures).map(([name, v]) => `  ${name.padEnd(12)} ${fmt(v)}`),
      ].join("\n"),
    );
  }, 600_000);

  it.each(["code2000", "coloured2000"])(
    "keystroke to highlight redrawn in %s",
    async (clip) => {
      await page.evaluate((name) => (window as unknown as DetailPage).detailOpen(name), clip);
      await page.locator(".clip-detail").getByRole("button", { name: "Edit", exact: true }).click();
      const area = page.getByRole("textbox", { name: "Clip content" });
      await area.click();
      await area.press("Control+End");
      const times: number[] = [];
      for (let round = 0; round < ROUNDS * 5; round++) {
        times.push(
          await page.evaluate(async (n) => {
            const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
            const overlay = document.querySelector(".clip-detail-editor pre")!;
            const mark = String.fromCharCode(97 + (n % 26));
            const changed = new Promise<void>((done) => {
              const watch = new MutationObserver(() => {
                watch.disconnect();
                done();
              });
              watch.observe(overlay, { childList: true, subtree: true, characterData: true });
            });
            const start = performance.now();
            document.execCommand("insertText", false, mark);
            await changed;
            await frame();
            return performance.now() - start;
          }, round),
        );
      }
      console.log(
        `keystroke → highlight redrawn, ${clip} (${times.length} keys; min / median / max; p95 ${quantile(times, 0.95).toFixed(2)} ms; goal 16 ms)\n  ${fmt(times)}`,
      );
    },
    600_000,
  );
});
