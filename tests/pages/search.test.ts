// The main window's search pieces in Chromium, on a page of their own built for these tests:
// typing makes chips and removing one edits the query, the saved-search export downloads under
// its dated name and a newer file is refused, and in both themes the box and the naming dialog
// in the tokens' colours with the plan's chip and the focus in the name, with a screenshot each.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launchChromium,
  pageErrors,
  runningAnimations,
  serveFixturePage,
  tokenColour,
} from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-search");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("search pieces in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("search", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(theme = "light"): Promise<Page> {
    const tab = await browser.newPage({
      viewport: { width: 980, height: 620 },
      acceptDownloads: true,
    });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/search.html?theme=${theme}`);
    await tab.waitForSelector('input[aria-label="Search clips"]');
    expect(errors).toEqual([]);
    return tab;
  }

  const results = (tab: Page) =>
    tab.getByRole("list", { name: "Results" }).locator("li").allInnerTexts();

  it("shows the plan's chips, and removing one edits the query", async () => {
    const tab = await open();
    const box = tab.getByRole("searchbox", { name: "Search clips" });
    await box.fill("Screenshots invoice today");
    await tab.getByRole("button", { name: "Remove the Today filter" }).waitFor();
    expect(await tab.locator(".plan-chip").allInnerTexts()).toEqual(["Images", "Today"]);
    await tab.getByText("matching “invoice”").waitFor();
    await expect.poll(() => results(tab)).toEqual(["Screenshot of the invoice"]);

    await tab.getByRole("button", { name: "Remove the Today filter" }).click();
    expect(await box.inputValue()).toBe("Screenshots invoice");
    await tab.getByRole("button", { name: "Remove the Images filter" }).click();
    expect(await box.inputValue()).toBe("invoice");
    await expect
      .poll(() => results(tab))
      .toEqual(["Screenshot of the invoice", "Invoice 2041 for December"]);

    await box.press("Escape");
    expect(await box.inputValue()).toBe("");
    await expect.poll(async () => (await results(tab)).length).toBe(7);
    await tab.close();
  });

  it("exports saved searches as a dated file and refuses a newer export", async () => {
    const tab = await open();
    await tab
      .getByTitle("invoice. Right-click to rename, pin, reorder or delete")
      .click({ button: "right" });
    const [download] = await Promise.all([
      tab.waitForEvent("download"),
      tab.getByRole("menuitem", { name: "Export all…" }).click(),
    ]);
    const today = new Date().toISOString().slice(0, 10);
    expect(download.suggestedFilename()).toBe(`tarno-saved-searches-${today}.json`);
    const text = readFileSync((await download.path())!, "utf8");
    const data = JSON.parse(text);
    expect(data).toMatchObject({ kind: "tarno.saved-searches", version: 1 });
    expect(data.searches.map((s: { name: string }) => s.name)).toEqual([
      "Invoices",
      "Yesterday's pictures",
    ]);
    expect(text.split("\n")[1]).toBe('  "kind": "tarno.saved-searches",');

    const newer = join(tmpdir(), `tarno-newer-${process.pid}.json`);
    writeFileSync(newer, JSON.stringify({ ...data, version: 2 }));
    await tab.getByTestId("saved-search-import").setInputFiles(newer);
    await tab
      .getByRole("alert")
      .getByText("That export was written by a newer version of Tarno.")
      .waitFor();

    const again = join(tmpdir(), `tarno-again-${process.pid}.json`);
    writeFileSync(
      again,
      JSON.stringify({
        ...data,
        searches: [{ id: "s3", name: "Links", query: "links", filters: {} }],
      }),
    );
    await tab.getByTestId("saved-search-import").setInputFiles(again);
    await tab.getByTitle("links. Right-click to rename, pin, reorder or delete").waitFor();
    await tab.close();
  });

  it("applies a saved search and hides a smart collection from its menu", async () => {
    const tab = await open();
    await tab.getByTitle("images yesterday. Right-click to rename, pin, reorder or delete").click();
    expect(await tab.getByRole("searchbox", { name: "Search clips" }).inputValue()).toBe(
      "images yesterday",
    );
    await tab.getByRole("button", { name: /Frequently pasted/ }).click({ button: "right" });
    await tab.getByRole("menuitem", { name: "Hide this smart collection" }).click();
    expect(await tab.getByRole("button", { name: /Frequently pasted/ }).count()).toBe(0);
    await tab.getByRole("button", { name: /Firefox/ }).click({ button: "right" });
    expect(await tab.getByRole("menu").getByRole("menuitem").allInnerTexts()).toEqual([
      "Delete 3 clips from Firefox",
      "Always ignore Firefox",
      "Hide this smart collection",
    ]);
    await tab.close();
  });

  for (const theme of ["light", "dark"] as const) {
    it(`screenshots in the ${theme} theme`, async () => {
      const tab = await open(theme);
      const errors = pageErrors(tab);
      await tab.getByRole("searchbox", { name: "Search clips" }).fill("invoice yesterday");
      await tab.getByRole("button", { name: "Remove the Yesterday filter" }).waitFor();
      await tab.getByRole("button", { name: /Save search/ }).click();
      const name = tab.getByRole("textbox", { name: "Name this search" });
      await name.waitFor();
      await expect.poll(() => runningAnimations(tab)).toBe(0);
      const colours = (selector: string) =>
        tab.evaluate((sel) => {
          const style = getComputedStyle(document.querySelector(sel)!);
          return [style.backgroundColor, style.color];
        }, selector);
      expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      expect(await colours(".search-box")).toEqual([
        tokenColour("--surface", theme),
        tokenColour("--text-muted", theme),
      ]);
      expect(await colours(".saved-search-bar .tarno-field")).toEqual([
        tokenColour("--surface", theme),
        tokenColour("--text-strong", theme),
      ]);
      expect(await tab.locator(".plan-chip").allInnerTexts()).toEqual(["Yesterday"]);
      expect(await name.evaluate((el) => el === document.activeElement)).toBe(true);
      expect(errors).toEqual([]);
      await tab.screenshot({ path: `${shots}/search-toolbar-${theme}.png` });
      await tab.close();
    });
  }
});
