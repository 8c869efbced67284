// The clip detail panel in Chromium over the seeded store of its page tests: the time from asking
// for a clip to its content drawn (goal under 100 ms), and from a keystroke in the code editor of
// a 2,000-line clip to its highlight redrawn (goal under 16 ms), for a clip past the colouring
// limit (drawn plain) and one within it (coloured). Prints min / median / max.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/detail.bench.ts
//
// With TARNO_BENCH_EARLIER naming the folder of an earlier build of the same test page
// (build/test-artifacts/detail-bench copied aside), both are timed in turn in one run.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { serveDist } from "../harness";
import { installFakeCore } from "../fakeCore";
import { openBenchSite, quantile, type BenchSite } from "./chromium";

const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 20);
const EARLIER = process.env.TARNO_BENCH_EARLIER;

const fmt = (values: number[]) => {
  const s = [...values].sort((a, b) => a - b);
  return `${s[0]!.toFixed(2)} / ${quantile(s, 0.5).toFixed(2)} / ${s[s.length - 1]!.toFixed(2)} ms`;
};

type DetailPage = {
  detailReady?: boolean;
  detailOpen(name: string): void;
};

interface Side {
  name: string;
  page: Page;
}

describe.sequential("clip detail benchmark", () => {
  let site: BenchSite;
  let earlier: { url: string; close: () => Promise<void> } | null = null;
  const sides: Side[] = [];

  const load = async (name: string, url: string) => {
    const page = await site.browser.newPage({ viewport: { width: 900, height: 800 } });
    await installFakeCore(page, { clips: 0, label: "main" });
    await page.goto(`${url}/detail.html`);
    await page.waitForFunction(() => (window as unknown as DetailPage).detailReady === true, null, {
      timeout: 60_000,
    });
    sides.push({ name, page });
  };

  beforeAll(async () => {
    site = await openBenchSite("detail", "detail-bench");
    await load("now", site.url);
    if (EARLIER) {
      earlier = await serveDist(EARLIER);
      await load("earlier", earlier.url);
    }
  }, 120_000);

  afterAll(async () => {
    await site?.close();
    await earlier?.close();
  });

  /** From asking for the clip to the frame after its content is in the page. */
  const openTime = (page: Page, name: string) =>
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
    const clips = ["note", "code2000", "coloured2000", "json"];
    const figures: Record<string, number[]> = {};
    for (let round = 0; round < ROUNDS; round++) {
      for (const clip of clips) {
        for (const side of sides) {
          (figures[`${clip} ${side.name}`] ??= []).push(await openTime(side.page, clip));
        }
      }
    }
    console.log(
      [
        `detail opened → content drawn (${ROUNDS} rounds; min / median / max; goal 100 ms)`,
        ...Object.entries(figures).map(([name, v]) => `  ${name.padEnd(20)} ${fmt(v)}`),
      ].join("\n"),
    );
  }, 600_000);

  /**
   * From a keystroke at the end of the editor to the frame after its overlay changed, and to the
   * frame after the work the keystroke left behind (deferred renders, the sections) is done,
   * when the next keystroke could be taken.
   */
  const keystroke = (page: Page, n: number) =>
    page.evaluate(async (round) => {
      const frame = () => new Promise<number>((done) => requestAnimationFrame(done));
      const overlay = document.querySelector(".clip-detail-editor pre")!;
      const mark = String.fromCharCode(97 + (round % 26));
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
      const drawn = performance.now() - start;
      await new Promise((done) => setTimeout(done, 0));
      await frame();
      return [drawn, performance.now() - start] as const;
    }, n);

  it.each(["code2000", "coloured2000"])(
    "keystroke to highlight redrawn in %s",
    async (clip) => {
      for (const { page } of sides) {
        await page.evaluate((name) => (window as unknown as DetailPage).detailOpen(name), clip);
        await page
          .locator(".clip-detail")
          .getByRole("button", { name: "Edit", exact: true })
          .click();
        const area = page.getByRole("textbox", { name: "Clip content" });
        await area.click();
        await area.press("Control+End");
      }
      const drawn: Record<string, number[]> = {};
      const free: Record<string, number[]> = {};
      for (let round = 0; round < ROUNDS * 5; round++) {
        for (const side of sides) {
          const [toDrawn, toFree] = await keystroke(side.page, round);
          (drawn[side.name] ??= []).push(toDrawn);
          (free[side.name] ??= []).push(toFree);
        }
      }
      const lines = (times: Record<string, number[]>) =>
        Object.entries(times).map(
          ([name, v]) => `  ${name.padEnd(8)} ${fmt(v)}, p95 ${quantile(v, 0.95).toFixed(2)} ms`,
        );
      console.log(
        [
          `keystroke → highlight redrawn, ${clip} (${ROUNDS * 5} keys; min / median / max, p95; goal 16 ms)`,
          ...lines(drawn),
          `keystroke → page free again, ${clip}`,
          ...lines(free),
        ].join("\n"),
      );
    },
    600_000,
  );
});
