// The command palette and the keyboard help inside the real main window page over the fake core:
// Ctrl+K lists the commands, the clips of the list and finds more in the library, Enter pauses
// capture through the core; "?" opens the help, whose Change shortcuts leads to the Shortcuts
// tab, and a shortcut cleared there is gone from the window at once.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { callsOf, installFakeCore } from "./fakeCore";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/keys-main-fixture");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("palette and help in the main window", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("mainwin", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 1060, height: 720 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await installFakeCore(tab, {
      clips: 150,
      label: "main",
      texts: { 0: "Invoice for March", 140: "quarterly ledger totals" },
    });
    await tab.goto(`${site.url}/mainwin.html?theme=light`);
    await tab.getByText("150 clips").waitFor();
    await tab.locator(".status-bar-count").click();
    expect(errors).toEqual([]);
    return tab;
  }

  const palette = (tab: Page) => tab.getByRole("dialog", { name: "Command palette" });

  it("Ctrl+K lists commands and clips, searches the library, and Enter pauses capture", async () => {
    const tab = await open();
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    const options = palette(tab).getByRole("option");
    const labels = await options.locator(".palette-option-label").allInnerTexts();
    expect(labels.slice(0, 3)).toEqual(["Keyboard shortcuts", "Open settings", "Search clips"]);
    expect(labels).toContain("Open Links");
    expect(labels).toContain("Invoice for March");
    const stack = options.filter({ hasText: "Open paste stack" });
    expect(await stack.locator("kbd").allInnerTexts()).toEqual(["Ctrl", "Shift", "S"]);
    await tab.screenshot({ path: `${shots}/mainwin-palette.png` });

    // "quarterly" is not among the listed clips: the library search finds it after a moment.
    await tab.keyboard.type("quarterly");
    await palette(tab).getByText("Found in your library").waitFor();
    expect(await options.locator(".palette-option-label").allInnerTexts()).toEqual([
      "quarterly ledger totals",
    ]);
    const searches = (await callsOf(tab, "library_search")) as { query: { text: string } }[];
    expect(searches.map((call) => call.query.text)).toContain("quarterly");
    expect(searches.map((call) => call.query.text)).not.toContain("q");

    await tab.keyboard.press("Control+a");
    await tab.keyboard.type("pause");
    expect(await options.first().locator(".palette-option-label").innerText()).toBe(
      "Pause capture",
    );
    await tab.keyboard.press("Enter");
    await palette(tab).waitFor({ state: "detached" });
    await expect
      .poll(async () => (await callsOf(tab, "set_capture_paused")) as { paused: boolean }[])
      .toEqual([{ paused: true, minutes: null }]);
    await tab.keyboard.press("Control+k");
    await palette(tab).getByText("Resume capture").waitFor();
    await tab.close();
  });

  const labelsOf = (tab: Page, group?: string) =>
    tab.evaluate((heading) => {
      const rows = [...document.querySelectorAll(".palette-list > *")];
      const out: string[] = [];
      let current: string | null = null;
      for (const row of rows) {
        if (row.classList.contains("palette-heading")) current = row.textContent;
        else if (row.getAttribute("role") === "option" && (!heading || current === heading))
          out.push(row.querySelector(".palette-option-label")!.textContent!);
      }
      return out;
    }, group);

  it("with the native list off, lists the library's smart collections and finds clips in the clip store", async () => {
    const tab = await browser.newPage({ viewport: { width: 1060, height: 720 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await installFakeCore(tab, { clips: 12, label: "main" });
    await tab.addInitScript(() => localStorage.setItem("tarno.nativeLibraryV2.main", "0"));
    await tab.goto(`${site.url}/mainwin.html?theme=light&store=memory`);
    // The clip store's three clips make the library's one smart collection.
    const smartChip = tab.locator(".library-view").getByRole("button", { name: /Linux PC/ });
    await smartChip.first().waitFor();

    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    expect(await labelsOf(tab, "Smart collections")).toEqual(["Open Linux PC"]);
    // The all view lists nothing without the native list, so every find is the clip store's.
    expect(await labelsOf(tab, "Clips")).toEqual([]);
    await tab.keyboard.type("work note");
    await palette(tab).getByText("Found in your library").waitFor();
    expect((await labelsOf(tab)).filter((label) => label.startsWith("work note")).sort()).toEqual([
      "work note 1",
      "work note 2",
      "work note 3",
    ]);
    expect(await callsOf(tab, "library_search")).toEqual([]);
    await tab.screenshot({ path: `${shots}/mainwin-palette-store.png` });

    await tab.keyboard.press("Control+a");
    await tab.keyboard.type("linux");
    await tab.keyboard.press("Enter");
    await palette(tab).waitFor({ state: "detached" });
    await expect.poll(() => smartChip.first().getAttribute("aria-pressed")).toBe("true");
    expect(errors).toEqual([]);
    await tab.close();
  });

  it("lists the clips of the view on screen, not the whole library", async () => {
    const tab = await open();
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    await tab.keyboard.type("open links");
    await tab.keyboard.press("Enter");
    await palette(tab).waitFor({ state: "detached" });
    const cards = tab.locator(".library-card");
    // Every fifth clip from the third newest is a link: 30 of the 150.
    await expect.poll(() => cards.count()).toBeGreaterThan(0);
    const shown = await cards.evaluateAll((all) => all.map((c) => c.getAttribute("aria-label")!));
    expect(shown.every((title) => Number(title.split(" ").at(-1)) % 5 === 3)).toBe(true);
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    const listed = await labelsOf(tab, "Clips");
    expect(listed.length).toBeGreaterThan(0);
    expect(listed.every((title) => Number(title.split(" ").at(-1)) % 5 === 3)).toBe(true);
    await tab.close();
  });

  it("the palette's search and the window's run together; neither cancels the other", async () => {
    const tab = await browser.newPage({ viewport: { width: 1060, height: 720 } });
    await installFakeCore(tab, {
      clips: 150,
      label: "main",
      texts: { 0: "Invoice for March", 140: "quarterly ledger totals" },
      holdSearches: true,
    });
    // The window searches once its clip store has opened, through the core for plain words.
    await tab.goto(`${site.url}/mainwin.html?theme=light&store=memory&keywordOnly=1`);
    await tab.getByText("150 clips").waitFor();
    await tab.locator(".library-view").getByRole("button", { name: /Ideas/ }).first().waitFor();
    const searches = async () =>
      (await callsOf(tab, "library_search")) as { query: { text: string; requestId: string } }[];
    const searched = async () => (await searches()).map((call) => call.query.text);

    await tab.locator("input.top-search").fill("invoice");
    await expect.poll(searched).toContain("invoice");
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    await tab.keyboard.type("quarterly");
    await expect.poll(searched).toContain("quarterly");
    // Both searches are in the core at once; now they answer.
    await tab.evaluate(() =>
      (
        window as unknown as { __FAKE_CORE__: { releaseSearches(): void } }
      ).__FAKE_CORE__.releaseSearches(),
    );
    await palette(tab).getByText("Found in your library").waitFor();
    expect(await labelsOf(tab)).toEqual(["quarterly ledger totals"]);
    await tab.keyboard.press("Escape");
    await palette(tab).waitFor({ state: "detached" });
    await expect
      .poll(() =>
        tab
          .locator(".library-card")
          .evaluateAll((all) => all.map((c) => c.getAttribute("aria-label"))),
      )
      .toEqual(["Invoice for March"]);
    // A palette search typed past while the core held it is its own to cancel; the two that
    // answered must not have been.
    const answered = (await searches())
      .filter((call) => call.query.text === "invoice" || call.query.text === "quarterly")
      .map((call) => call.query.requestId);
    const cancelled = ((await callsOf(tab, "cancel_search")) as { requestId: string }[]).map(
      (call) => call.requestId,
    );
    expect(cancelled.filter((id) => answered.includes(id))).toEqual([]);
    await tab.close();
  });

  it("? opens the help; Change shortcuts opens the tab where a cleared shortcut stops working", async () => {
    const tab = await open();
    await tab.keyboard.press("Shift+Slash");
    const help = tab.getByRole("dialog", { name: "Keyboard shortcuts" });
    await help.waitFor();
    await help.getByRole("button", { name: "Change shortcuts" }).click();
    await tab.locator('[data-shortcut-row="palette"]').waitFor();
    await tab
      .locator('[data-shortcut-row="palette"]')
      .getByRole("button", { name: /^Clear/ })
      .click();
    await tab.locator('[data-shortcut-row="palette"]').getByText("Not set").waitFor();
    await tab.keyboard.press("Escape"); // settings close
    await tab.locator(".status-bar-count").click();
    await tab.keyboard.press("Control+k");
    await tab.waitForTimeout(300);
    expect(await palette(tab).count()).toBe(0);
    await tab.keyboard.press("Shift+Slash");
    await help.waitFor();
    expect(await help.locator('[data-shortcut-id="palette"]').innerText()).toContain("Not set");
    await tab.close();
  });
});
