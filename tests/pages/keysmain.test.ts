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
