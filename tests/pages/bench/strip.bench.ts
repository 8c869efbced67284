// Strip timings in Chromium over the real core (the bridge harness on a seeded encrypted library
// of 10,000 and 100,000 clips): summon → first cards drawn, and a filter keystroke → its results
// drawn. Each measure alternates with a floor: the same page answered by a stub that replays the
// core's last answer without touching the database. Prints min/median/max and the ratio.
//
//     npx vitest run --config tests/pages/bench/vitest.config.ts  (after scripts/build)
import { describe, it } from "vitest";
import type { Page } from "playwright-core";
import {
  harnessTransport,
  type HarnessTransport,
} from "../../../apps/desktop/src/test/harnessTransport";
import { useBrowser } from "../harness";
import { call, fmt, seed, stats } from "./support";

const SIZES = (process.env.TARNO_BENCH_SIZES ?? "10000,100000").split(",").map(Number);
const ROUNDS = Number(process.env.TARNO_BENCH_ROUNDS ?? 15);

/** The page talks to the harness through an exposed function; `stub` replays the last answers. */
async function openStrip(page: Page, base: string, harness: HarnessTransport): Promise<void> {
  const last = new Map<string, string>();
  await page.exposeFunction("__benchCall", async (command: string, body: string, stub: boolean) => {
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
    // When the first card is painted, in milliseconds since the page's navigation began.
    const watch = new MutationObserver(() => {
      if (w.__firstCardAt === undefined && document.querySelector('[role="option"]')) {
        w.__firstCardAt = -1;
        watch.disconnect();
        requestAnimationFrame(() => setTimeout(() => (w.__firstCardAt = performance.now()), 0));
      }
    });
    watch.observe(document, { childList: true, subtree: true });
    w.__TARNO_SHELL__ = { platform: "linux", label: "strip", messageKey: "k" };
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
  await page.goto(`${base}/strip.html?theme=light`);
  await page.getByRole("dialog", { name: "Paste strip" }).waitFor();
  await page.evaluate(() =>
    (
      window as unknown as { __TARNO_BRIDGE__: { deliver(n: string, p: unknown): void } }
    ).__TARNO_BRIDGE__.deliver("strip://interactive", true),
  );
  await page.getByRole("option").first().waitFor({ timeout: 60_000 });
}

/** A cold start of the strip's page: milliseconds from navigation to the first cards painted. */
async function coldStart(page: Page, stub: boolean): Promise<number> {
  await page.evaluate((useStub) => sessionStorage.setItem("bench-stub", useStub ? "1" : "0"), stub);
  await page.reload();
  await page.waitForFunction(
    () => ((window as unknown as { __firstCardAt?: number }).__firstCardAt ?? -1) > 0,
    undefined,
    { timeout: 60_000 },
  );
  const at = await page.evaluate(
    () => (window as unknown as { __firstCardAt: number }).__firstCardAt,
  );
  await page.evaluate(() =>
    (
      window as unknown as { __TARNO_BRIDGE__: { deliver(n: string, p: unknown): void } }
    ).__TARNO_BRIDGE__.deliver("strip://interactive", true),
  );
  return at;
}

/** Hidden, then summoned: milliseconds until the remounted strip has painted its cards. */
function summon(page: Page, stub: boolean): Promise<number> {
  return page.evaluate(async (useStub) => {
    const w = window as unknown as Record<string, unknown> & {
      __TARNO_BRIDGE__: { deliver(n: string, p: unknown): void };
    };
    w.__BENCH_STUB__ = useStub;
    w.__TARNO_BRIDGE__.deliver("strip://hidden", null);
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    const start = performance.now();
    w.__TARNO_BRIDGE__.deliver("strip://interactive", true);
    for (;;) {
      if (
        document.querySelector('[role="option"]') &&
        document.querySelector('[data-interactive="true"]')
      )
        break;
      await new Promise((done) => setTimeout(done, 0));
    }
    await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    return performance.now() - start;
  }, stub);
}

/**
 * One keystroke completing `query` in the search field: milliseconds until its results are
 * drawn, and the part after the debounce (search and render only).
 */
function keystroke(
  page: Page,
  query: string,
  stub: boolean,
): Promise<{ total: number; afterDebounce: number }> {
  return page.evaluate(
    async ([text, useStub]) => {
      const w = window as unknown as Record<string, unknown>;
      w.__BENCH_STUB__ = useStub;
      const field = document.querySelector<HTMLInputElement>('input[aria-label="Search clips"]')!;
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
      const dialog = document.querySelector('[role="dialog"]')!;
      setValue.call(field, (text as string).slice(0, -1));
      field.dispatchEvent(new Event("input", { bubbles: true }));
      while (dialog.getAttribute("data-searched") !== (text as string).slice(0, -1).trim()) {
        await new Promise((done) => setTimeout(done, 1));
      }
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      let searchStarted = 0;
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries())
          if (entry.name === "tarno:search-start") searchStarted = entry.startTime;
      });
      observer.observe({ type: "mark" });
      const start = performance.now();
      setValue.call(field, text as string);
      field.dispatchEvent(new Event("input", { bubbles: true }));
      while (dialog.getAttribute("data-searched") !== (text as string).trim()) {
        await new Promise((done) => setTimeout(done, 0));
      }
      await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
      const end = performance.now();
      observer.disconnect();
      return { total: end - start, afterDebounce: searchStarted > 0 ? end - searchStarted : NaN };
    },
    [query, stub] as const,
  );
}

describe.sequential("strip benchmark", () => {
  const { browser, url } = useBrowser();

  for (const size of SIZES) {
    it(`at ${size} clips`, async () => {
      const harness = harnessTransport();
      try {
        const seeded = performance.now();
        await seed(harness, size);
        const seedMs = performance.now() - seeded;
        const page = await browser().newPage({ viewport: { width: 1440, height: 376 } });
        await openStrip(page, url(), harness);
        const series = () => ({
          cold: [] as number[],
          summon: [] as number[],
          total: [] as number[],
          after: [] as number[],
          broad: [] as number[],
          broadAfter: [] as number[],
        });
        const real = series();
        const floor = series();
        for (let round = 0; round < ROUNDS; round += 1) {
          for (const stub of round % 2 === 0 ? [false, true] : [true, false]) {
            const into = stub ? floor : real;
            into.cold.push(await coldStart(page, stub));
            into.summon.push(await summon(page, stub));
            const n = 1000 + ((round * 7919 + (stub ? 13 : 0)) % (size - 1000));
            // A distinctive word, as a user types what they remember; then words every clip has.
            const k = await keystroke(page, `${n}`, stub);
            into.total.push(k.total);
            into.after.push(k.afterDebounce);
            const broad = await keystroke(page, `clip ${n} note`, stub);
            into.broad.push(broad.total);
            into.broadAfter.push(broad.afterDebounce);
          }
        }
        const line = (name: string, r: number[], f: number[]) => {
          const rs = stats(r);
          const fs = stats(f);
          return `  ${name.padEnd(34)} ${fmt(rs)}   floor ${fmt(fs)}   ratio ${(rs.median / fs.median).toFixed(2)}`;
        };
        console.log(
          [
            `strip at ${size} clips (seeded in ${(seedMs / 1000).toFixed(1)} s; ${ROUNDS} rounds, min / median / max)`,
            line("page start → first cards drawn", real.cold, floor.cold),
            line("summon → first cards drawn", real.summon, floor.summon),
            line("keystroke → results drawn", real.total, floor.total),
            line("  of which search + draw", real.after, floor.after),
            line("broad query keystroke → drawn", real.broad, floor.broad),
            line("  of which search + draw", real.broadAfter, floor.broadAfter),
          ].join("\n"),
        );
        await page.close();
      } finally {
        harness.close();
      }
    }, 600_000);
  }
});
