// Main window timings in Chromium over the real core (the bridge harness on a seeded encrypted
// library of 100,000 clips): the window shown → its first cards drawn. The page starts hidden, as
// the application loads it, so its library list is ready and its workspace empty; the measure runs
// from the presence event to the first card painted. Each measure alternates with a floor: the
// same page answered by a stub that replays the core's last answers without the database.
// Prints min/median/max and the ratio.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts tests/pages/bench/mainwin.bench.ts
import { describe, it } from "vitest";
import type { Page } from "playwright-core";
import {
  harnessTransport,
  type HarnessTransport,
} from "../../../apps/desktop/src/test/harnessTransport";
import { useBrowser } from "../harness";
import { call, fmt, seed, stats } from "./support";

const SIZES = (process.env.TARNO_BENCH_SIZES ?? "100000").split(",").map(Number);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 15);

const CARD = ".library-card";

/** The page talks to the harness through an exposed function; `stub` replays the last answers. */
async function openMain(page: Page, base: string, harness: HarnessTransport): Promise<void> {
  const last = new Map<string, string>();
  await page.exposeFunction("__benchCall", async (command: string, body: string, stub: boolean) => {
    // The window starts hidden; it is shown by the presence event alone.
    if (command === "window_presented") return "=false";
    if (stub && last.has(command)) return last.get(command)!;
    const answer = await harness.call(command, { kind: "json", text: body }, {});
    const text =
      answer.kind === "error"
        ? "!" + answer.message
        : "=" + JSON.stringify(answer.kind === "json" ? answer.value : null);
    last.set(command, text);
    return text;
  });
  await page.addInitScript(() => {
    const w = window as unknown as Record<string, unknown>;
    w.__BENCH_STUB__ = sessionStorage.getItem("bench-stub") === "1";
    w.__TARNO_SHELL__ = { platform: "linux", label: "main", messageKey: "k" };
    w.webkit = {
      messageHandlers: {
        tarno: {
          postMessage(message: string) {
            const [, command = "", body = "{}"] = message.split("\n");
            const call = w.__benchCall as (c: string, b: string, s: boolean) => Promise<string>;
            return call(command, body, w.__BENCH_STUB__ === true);
          },
        },
      },
    };
  });
  await page.goto(`${base}/main.html?theme=light`);
}

/** A fresh hidden page, shown once its list has loaded: milliseconds to the first card painted. */
async function shown(page: Page, stub: boolean): Promise<number> {
  await page.evaluate((useStub) => sessionStorage.setItem("bench-stub", useStub ? "1" : "0"), stub);
  await page.reload();
  // Hidden: the status bar counts the library once its first page is in.
  await page.waitForFunction(
    () => /\d clips/.test(document.querySelector('[data-testid="status-bar"]')?.textContent ?? ""),
    undefined,
    { timeout: 120_000 },
  );
  return page.evaluate(async (selector) => {
    const w = window as unknown as { __TARNO_BRIDGE__: { deliver(n: string, p: unknown): void } };
    if (document.querySelector(selector)) throw new Error("cards were drawn while hidden");
    const start = performance.now();
    w.__TARNO_BRIDGE__.deliver("tarno://presented", true);
    w.__TARNO_BRIDGE__.deliver("navigate://window-shown", null);
    while (!document.querySelector(selector)) {
      await new Promise((done) => setTimeout(done, 0));
    }
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return performance.now() - start;
  }, CARD);
}

describe.sequential("main window benchmark", () => {
  const { browser, url } = useBrowser();

  for (const size of SIZES) {
    it(`at ${size} clips`, async () => {
      const harness = harnessTransport();
      try {
        const seeded = performance.now();
        await seed(harness, size);
        const seedMs = performance.now() - seeded;
        const page = await browser().newPage({ viewport: { width: 1280, height: 800 } });
        await openMain(page, url(), harness);
        const real: number[] = [];
        const floor: number[] = [];
        for (let round = 0; round < ROUNDS; round += 1) {
          for (const stub of round % 2 === 0 ? [false, true] : [true, false]) {
            (stub ? floor : real).push(await shown(page, stub));
          }
        }
        const rs = stats(real);
        const fs = stats(floor);
        console.log(
          [
            `main window at ${size} clips (seeded in ${(seedMs / 1000).toFixed(1)} s; ${ROUNDS} rounds, min / median / max; goal: median under 300 ms)`,
            `  shown → first cards drawn          ${fmt(rs)}   floor ${fmt(fs)}   ratio ${(rs.median / fs.median).toFixed(2)}`,
          ].join("\n"),
        );
        await page.close();
      } finally {
        harness.close();
      }
    }, 600_000);
  }
});
