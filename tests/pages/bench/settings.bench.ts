// Settings opened → first tab drawn, in Chromium over the fake core with the clip store in
// memory: from the title bar's Settings press to the frame after General's rows are in place.
// Each round alternates with a floor: the same General tab's markup, taken once, put into the
// page by hand and painted, which is what the browser alone spends drawing it. Prints
// min/median/max of both and the median ratio; the goal is under 100 ms.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/settings.bench.ts
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, it } from "vitest";
import { installFakeCore } from "../fakeCore";
import { launchChromium, serveFixturePage } from "../harness";
import { fmt, stats } from "./support";

const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 30);
const out = resolve(import.meta.dirname, "../../../build/test-artifacts/settings-bench");
const DRAWN = '[data-settings-tab="General"] [data-setting-label="Low power mode"]';

/** One measure: `floor` puts the captured markup in, else the Settings button is pressed. */
function measure(page: Page, floor: string | null): Promise<number> {
  return page.evaluate(
    async ([markup, drawn]) => {
      const settle = () =>
        new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      const start = performance.now();
      if (markup !== null) {
        const box = document.createElement("div");
        box.className = "settings-floor";
        box.innerHTML = markup;
        document.body.append(box);
      } else {
        document.querySelector<HTMLElement>('.title-bar [aria-label="Settings"]')!.click();
      }
      while (!document.querySelector(markup !== null ? ".settings-floor" : drawn!)) await settle();
      await settle();
      return performance.now() - start;
    },
    [floor, DRAWN] as const,
  );
}

describe("settings opened → first tab drawn", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("settings", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  it("measures", async () => {
    const page = await browser.newPage({ viewport: { width: 1060, height: 760 } });
    await installFakeCore(page, { clips: 3, label: "main" });
    await page.goto(`${site.url}/settings.html`);
    await page.getByTestId("status-bar").waitFor();
    await page.waitForFunction(() => (window as never as { settingsReady: boolean }).settingsReady);
    const close = async () => {
      await page.locator('.title-bar [aria-label="Settings"]').click();
      await page.locator(DRAWN).waitFor({ state: "detached" });
    };
    // A first opening loads what later ones reuse; then the markup for the floor is taken.
    await measure(page, null);
    const markup = await page.locator(".settings-view").evaluate((el) => el.outerHTML);
    await close();
    const opened: number[] = [];
    const floor: number[] = [];
    for (let round = 0; round < ROUNDS; round++) {
      opened.push(await measure(page, null));
      await close();
      floor.push(await measure(page, markup));
      await page.evaluate(() => document.querySelector(".settings-floor")?.remove());
    }
    const a = stats(opened);
    const b = stats(floor);
    console.log(
      `settings opened → first tab drawn: ${fmt(a)} (floor ${fmt(b)}, median ratio ${(a.median / b.median).toFixed(2)}; goal < 100 ms)`,
    );
    await page.close();
  });
});
