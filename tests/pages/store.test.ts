// The clip store's projection in Chromium, inside a fake core: on a seeded store the picture cards
// carry their near-duplicate counts and the collections their member counts, both follow Trash
// and restore (each announced to the other pages through the core), and the pre-warm renders the
// pictures' thumbnails on its own.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { callsOf, installFakeCore } from "./fakeCore";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-store");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

type Probe = {
  ready: boolean;
  remove(ids: string[]): Promise<string[]>;
  restore(ids: string[]): Promise<number>;
  storedThumbnails(): Promise<string[]>;
};

describe("clip store projection in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("store", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 720, height: 560 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await installFakeCore(tab, { clips: 0, label: "main" });
    await tab.goto(`${site.url}/store.html`);
    await tab.waitForFunction(() => (window as never as { storeProbe: Probe }).storeProbe.ready);
    expect(errors).toEqual([]);
    return tab;
  }

  const counts = (tab: Page) =>
    tab.evaluate(() => ({
      cards: Object.fromEntries(
        [...document.querySelectorAll<HTMLElement>(".card")].map((li) => [
          li.dataset.id,
          li.dataset.near,
        ]),
      ),
      collections: Object.fromEntries(
        [...document.querySelectorAll<HTMLElement>(".collection")].map((li) => [
          li.dataset.id,
          li.dataset.count,
        ]),
      ),
    }));
  const probe = <T>(tab: Page, run: (p: Probe) => Promise<T>) =>
    tab.evaluate(`(${run.toString()})(window.storeProbe)`) as Promise<T>;

  it("shows the near-duplicate and collection counts of the seeded library", async () => {
    const tab = await open();
    expect(await counts(tab)).toEqual({
      cards: { receipt: "", "sunset-3": "2", "sunset-2": "2", "sunset-1": "2", note: "" },
      collections: { trips: "3", keep: "2" },
    });
    // The pre-warm renders both thumbnails of every picture with nobody asking for one.
    await tab.waitForFunction(async () => {
      const stored = await (window as never as { storeProbe: Probe }).storeProbe.storedThumbnails();
      return stored.length === 4;
    });
    await tab.waitForFunction(() => document.querySelectorAll(".card img").length === 4);
    await tab.screenshot({ path: resolve(shots, "store-projection.png") });
    await tab.close();
  });

  it("follows Trash and restore, and announces each to the other pages", async () => {
    const tab = await open();
    expect(await probe(tab, (p) => p.remove(["sunset-1", "sunset-2"]))).toEqual([
      "sunset-1",
      "sunset-2",
    ]);
    expect(await counts(tab)).toEqual({
      cards: { receipt: "", "sunset-3": "", note: "" },
      collections: { trips: "1", keep: "2" },
    });
    expect(await probe(tab, (p) => p.restore(["sunset-2"]))).toBe(1);
    expect(await counts(tab)).toEqual({
      cards: { receipt: "", "sunset-3": "1", "sunset-2": "1", note: "" },
      collections: { trips: "2", keep: "2" },
    });
    const changes = (await callsOf(tab, "__emit")) as {
      event: string;
      payload: { operation: string; ids: string[] };
    }[];
    expect(
      changes
        .filter((c) => c.event === "tarno://library-change")
        .map((c) => [c.payload.operation, c.payload.ids]),
    ).toEqual([
      ["delete", ["sunset-1", "sunset-2"]],
      ["upsert", ["sunset-2"]],
    ]);
    await tab.close();
  });
});
