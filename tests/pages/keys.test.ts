// The command palette, the keyboard help and the Shortcuts settings in Chromium, on a page of
// their own that hosts them as the main window does: the palette keeps the focus inside and gives
// it back, library results arrive under their heading, the help opens with "?", shortcuts recorded
// with real key presses take effect at once, and in both themes the palette, the help and a
// refused shortcut drawn in the tokens' colours without errors, with a screenshot each.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  launchChromium,
  pageErrors,
  runningAnimations,
  serveFixturePage,
  tokenColour,
} from "./harness";

const root = resolve(import.meta.dirname, "../../apps/desktop/src/test/pages");
const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-keys");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("palette and keyboard help in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("keys", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(query = "", theme = "light", height = 640): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/keys.html?theme=${theme}&${query}`);
    await tab.waitForFunction(() => {
      // Past main.html's static loading shell: the page's own script has drawn.
      const root = document.getElementById("root");
      return (
        (root?.childElementCount ?? 0) > 0 && !root?.querySelector(":scope > .main-shell-loading")
      );
    });
    expect(errors).toEqual([]);
    return tab;
  }

  const focused = (tab: Page) =>
    tab.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.id || el?.getAttribute("aria-label") || el?.textContent || "";
    });
  const log = (tab: Page) => tab.evaluate(() => (window as never as { keysLog: string[] }).keysLog);
  const palette = (tab: Page) => tab.getByRole("dialog", { name: "Command palette" });

  it("keeps the focus inside while open and gives it back on close", async () => {
    const tab = await open();
    await tab.focus("#search");
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor();
    expect(await focused(tab)).toBe("Filter commands");
    const seen: string[] = [];
    for (let i = 0; i < 4; i++) {
      await tab.keyboard.press("Tab");
      seen.push(await focused(tab));
    }
    expect(seen).toEqual([
      "Close command palette",
      "Filter commands",
      "Close command palette",
      "Filter commands",
    ]);
    await tab.keyboard.press("Shift+Tab");
    expect(await focused(tab)).toBe("Close command palette");
    await tab.keyboard.press("Shift+Tab");
    expect(await focused(tab)).toBe("Filter commands");
    await tab.keyboard.press("Escape");
    await palette(tab).waitFor({ state: "detached" });
    expect(await focused(tab)).toBe("search");

    // Ctrl+K closes it again, and a press on the backdrop does too; the focus comes back each time.
    await tab.click("#opener");
    await palette(tab).waitFor();
    await tab.keyboard.press("Control+k");
    await palette(tab).waitFor({ state: "detached" });
    expect(await focused(tab)).toBe("opener");
    await tab.click("#opener");
    await palette(tab).waitFor();
    await tab.mouse.click(10, 630);
    await palette(tab).waitFor({ state: "detached" });
    expect(await focused(tab)).toBe("opener");
    await tab.close();
  });

  it("filters as the user types, runs with Enter and searches the library from two characters", async () => {
    const tab = await open();
    await tab.keyboard.press("Control+k");
    await tab.keyboard.type("pause");
    const options = tab.getByRole("option");
    expect(await options.first().innerText()).toContain("Pause capture");
    await tab.keyboard.press("Enter");
    await palette(tab).waitFor({ state: "detached" });
    expect(await tab.locator("#capture").innerText()).toBe("Paused");

    await tab.keyboard.press("Control+k");
    await tab.keyboard.type("q");
    await tab.waitForTimeout(400);
    expect(await log(tab)).not.toContain("search q");
    await tab.keyboard.type("uarterly");
    await tab.getByText("Found in your library").waitFor();
    const searches = (await log(tab)).filter((line) => line.startsWith("search "));
    expect(searches).toContain("search quarterly");
    expect(searches).not.toContain("search q");
    const hit = tab.getByRole("option", { name: /Quarterly report draft/ });
    expect(await hit.innerText()).toContain("Found in the text of a picture");
    await tab.keyboard.press("End");
    expect(await hit.getAttribute("aria-selected")).toBe("true");
    await tab.keyboard.press("Enter");
    expect((await log(tab)).at(-1)).toBe("clip 90");
    await tab.close();
  });

  it("a library hit already listed shows once, and Enter on an empty list does nothing", async () => {
    const tab = await open();
    await tab.keyboard.press("Control+k");
    await tab.keyboard.type("invoice");
    await tab.waitForFunction(() =>
      (window as never as { keysLog: string[] }).keysLog.includes("search invoice"),
    );
    await tab.waitForTimeout(500);
    expect(await tab.getByRole("option").allInnerTexts()).toHaveLength(1);
    expect(await tab.getByText("Found in your library").count()).toBe(0);
    await tab.keyboard.press("Control+a");
    await tab.keyboard.type("zzqx");
    await tab.getByText("No matching commands").waitFor();
    await tab.keyboard.press("Enter");
    expect(await palette(tab).count()).toBe(1);
    await tab.close();
  });

  it("? opens the help; Change shortcuts leads to the rows, whose recordings take effect", async () => {
    const tab = await open("", "light", 760);
    await tab.keyboard.press("Shift+Slash");
    const help = tab.getByRole("dialog", { name: "Keyboard shortcuts" });
    await help.waitFor();
    expect(await help.locator("h3").allInnerTexts()).toEqual([
      "ANYWHERE ON THIS COMPUTER",
      "GENERAL",
      "LIBRARY",
      "CLIPS",
      "SETUP",
      "PASTE STRIP",
      "INSIDE THE COMMAND PALETTE",
      "IN THE CLIP GRID",
      "CLIPS AND LISTS",
      "IMAGE VIEWER",
    ]);
    const columns = await help
      .locator(".keyboard-help-section")
      .evaluateAll(
        (all) => new Set(all.map((s) => Math.round(s.getBoundingClientRect().left))).size,
      );
    expect(columns).toBe(2);
    expect(await focused(tab)).toBe("Done");
    await help.getByRole("button", { name: "Change shortcuts" }).click();
    await help.waitFor({ state: "detached" });

    const row = (id: string) => tab.locator(`[data-shortcut-row="${id}"]`);
    const record = async (id: string, keys: string) => {
      await row(id)
        .getByRole("button", { name: /^Change/ })
        .click();
      await tab.keyboard.press(keys);
    };

    // An empty override for search: Ctrl+F does nothing and the help reads "Not set".
    await row("search")
      .getByRole("button", { name: /^Clear/ })
      .click();
    await tab.locator("body").click({ position: { x: 600, y: 20 } });
    await tab.keyboard.press("Control+f");
    expect(await focused(tab)).not.toBe("search");
    await tab.keyboard.press("Shift+Slash");
    await help.waitFor();
    expect(await help.locator('[data-shortcut-id="search"]').innerText()).toContain("Not set");
    await tab.keyboard.press("Escape");
    await help.waitFor({ state: "detached" });

    // Enter alone is refused, Ctrl+Enter taken.
    await record("search", "Enter");
    expect(await row("search").getByRole("alert").innerText()).toBe(
      "Enter belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.",
    );
    await record("search", "Control+Enter");
    expect(await row("search").getByRole("alert").count()).toBe(0);
    expect(await row("search").locator("kbd").allInnerTexts()).toEqual(["Ctrl", "Enter"]);

    // Alt+F4 and Ctrl+Shift+Z belong to the system.
    await record("trash", "Alt+F4");
    expect(await row("trash").getByRole("alert").innerText()).toBe(
      "Alt+F4 is the system shortcut for Close window. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    );
    await record("trash", "Control+Shift+Z");
    expect(await row("trash").getByRole("alert").innerText()).toBe(
      "Ctrl+Shift+Z is the system shortcut for Redo. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    );

    // Shift+/ records "?", which the help command then answers to.
    await row("help")
      .getByRole("button", { name: /^Clear/ })
      .click();
    await record("help", "Shift+Slash");
    expect(await row("help").locator("kbd").allInnerTexts()).toEqual(["?"]);
    await tab.locator("body").click({ position: { x: 600, y: 20 } });
    await tab.keyboard.press("Shift+Slash");
    await help.waitFor();
    expect((await log(tab)).filter((line) => line.startsWith("set ")).at(-1)).toBe(
      'set appShortcuts {"search":"CmdOrCtrl+Enter","help":"?"}',
    );
    await tab.close();
  });

  for (const theme of ["light", "dark"] as const) {
    it(`screenshots in the ${theme} theme`, async () => {
      const colours = (tab: Page, selector: string) =>
        tab.evaluate((sel) => {
          const style = getComputedStyle(document.querySelector(sel)!);
          return [style.backgroundColor, style.color];
        }, selector);
      const surface = [tokenColour("--surface", theme), tokenColour("--text-strong", theme)];
      const settled = async (tab: Page) => {
        await expect.poll(() => runningAnimations(tab)).toBe(0);
        expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      };

      let tab = await open("", theme);
      let errors = pageErrors(tab);
      await tab.keyboard.press("Control+k");
      await palette(tab).waitFor();
      await settled(tab);
      expect(await colours(tab, ".palette")).toEqual(surface);
      expect(await focused(tab)).toBe("Filter commands");
      await tab.screenshot({ path: `${shots}/palette-${theme}.png` });
      await tab.keyboard.type("report");
      await tab.getByText("Found in your library").waitFor();
      await settled(tab);
      expect(await palette(tab).getByRole("option").count()).toBeGreaterThan(0);
      expect(errors).toEqual([]);
      await tab.screenshot({ path: `${shots}/palette-library-${theme}.png` });
      await tab.close();

      tab = await open("", theme, 760);
      errors = pageErrors(tab);
      await tab.keyboard.press("Shift+Slash");
      const help = tab.getByRole("dialog", { name: "Keyboard shortcuts" });
      await help.waitFor();
      await settled(tab);
      expect(await colours(tab, ".dialog")).toEqual(surface);
      expect(await help.locator("kbd").count()).toBeGreaterThan(0);
      expect(errors).toEqual([]);
      await tab.screenshot({ path: `${shots}/keyboard-help-${theme}.png` });
      await tab.close();

      tab = await open("settings=1", theme, 760);
      errors = pageErrors(tab);
      await tab
        .locator('[data-shortcut-row="search"]')
        .getByRole("button", { name: /^Change/ })
        .click();
      await tab.keyboard.press("Alt+F4");
      // The refused combination is explained in the row, in the warning's colour.
      const refusal = tab.getByText(/^Alt\+F4 is the system shortcut for Close window\./);
      await refusal.waitFor();
      await settled(tab);
      expect(await refusal.evaluate((el) => getComputedStyle(el).color)).toBe(
        tokenColour("--danger", theme),
      );
      expect(errors).toEqual([]);
      await tab.screenshot({ path: `${shots}/shortcut-settings-${theme}.png`, fullPage: true });
      await tab.close();
    });
  }
});
