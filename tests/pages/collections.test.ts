// The collection views in Chromium, on a page of their own built for these tests: the delete
// question's words for 0, 1 and 3 clips, Escape and the backdrop closing every dialog with focus
// going back to what opened it, the chip menu, and screenshots in both themes.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const root = resolve(import.meta.dirname, "../../apps/desktop/src/test/pages");
const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("collection views in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("collections", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(query: string, theme = "light"): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height: 640 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/collections.html?${query}&theme=${theme}`);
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

  async function openDialog(query: string, theme = "light"): Promise<Page> {
    const tab = await open(query, theme);
    await tab.click("#opener");
    await tab.waitForSelector('[role="dialog"]');
    return tab;
  }

  const focusedId = (tab: Page) => tab.evaluate(() => document.activeElement?.id ?? "");

  it.each([
    [0, "This collection is empty. This syncs to your other devices."],
    [
      1,
      "The 1 clip filed here stays in your library. Only the collection is removed. This syncs to your other devices.",
    ],
    [
      3,
      "The 3 clips filed here stay in your library. Only the collection is removed. This syncs to your other devices.",
    ],
  ])("the delete question for %i clips reads word for word", async (count, body) => {
    const tab = await openDialog(`show=delete&count=${count}`);
    const dialog = tab.getByRole("dialog");
    expect(await dialog.getAttribute("aria-label")).toBe("Delete “Work”?");
    expect(await dialog.locator(".confirm-dialog-text").innerText()).toBe(body);
    expect(await dialog.getByRole("button").allInnerTexts()).toEqual([
      "Cancel",
      "Delete collection",
    ]);
    await dialog.getByRole("button", { name: "Delete collection" }).click();
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(
      await tab.evaluate(() => (window as never as { collectionLog: string[] }).collectionLog),
    ).toEqual(["delete"]);
    await tab.close();
  });

  it.each(["new", "appearance", "delete", "local-only", "conceal", "reveal", "keep-local"])(
    "the %s dialog closes on Escape and on the backdrop, and focus returns",
    async (show) => {
      const tab = await openDialog(`show=${show}`);
      expect(await tab.evaluate(() => !!document.activeElement?.closest('[role="dialog"]'))).toBe(
        true,
      );
      await tab.keyboard.press("Escape");
      await tab.waitForSelector('[role="dialog"]', { state: "detached" });
      expect(await focusedId(tab)).toBe("opener");
      await tab.click("#opener");
      await tab.waitForSelector('[role="dialog"]');
      await tab.mouse.click(8, 630);
      await tab.waitForSelector('[role="dialog"]', { state: "detached" });
      expect(await focusedId(tab)).toBe("opener");
      await tab.close();
    },
  );

  it("the new collection dialog creates only with a name", async () => {
    const tab = await openDialog("show=new");
    const field = tab.getByPlaceholder("Collection name");
    expect(await tab.evaluate(() => (document.activeElement as HTMLInputElement).placeholder)).toBe(
      "Collection name",
    );
    const create = tab.getByRole("button", { name: "Create collection" });
    expect(await create.isDisabled()).toBe(true);
    await field.fill("   ");
    expect(await create.isDisabled()).toBe(true);
    const rows = await tab.$$eval(
      ".collection-icon-choice",
      (cells) => new Set(cells.map((c) => Math.round(c.getBoundingClientRect().top))).size,
    );
    expect(rows).toBe(2);
    await tab.getByRole("radio", { name: "#7c3aed" }).click();
    await field.fill(" Reading ");
    expect(await tab.locator(".collection-dialog-name").innerText()).toBe(" Reading ".trim());
    await field.press("Enter");
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(
      await tab.evaluate(() => (window as never as { collectionLog: string[] }).collectionLog),
    ).toEqual(["create Reading \u{1F5C2} #7c3aed"]);
    await tab.close();
  });

  it("a chip's menu opens on a right click and closes on Escape, focus back on the chip", async () => {
    const tab = await open("show=chips");
    const chip = tab.getByRole("button", { name: /Private/ });
    expect(await chip.getAttribute("title")).toBe("Private (kept on this device only)");
    await chip.click({ button: "right" });
    const menu = tab.getByRole("menu");
    expect(await menu.getByRole("menuitem").allInnerTexts()).toEqual([
      "Rename",
      "Change icon & color…",
      "Duplicate",
      "Allow syncing again",
      "Delete",
    ]);
    await tab.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await tab.evaluate(() => document.activeElement?.textContent ?? "")).toContain(
      "Private",
    );
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`screenshots in the ${theme} theme`, async () => {
      for (const [name, query] of [
        ["new", "show=new"],
        ["delete", "show=delete&count=3"],
        ["local-only", "show=local-only&count=3"],
        ["conceal", "show=conceal&count=2"],
      ] as const) {
        const tab = await openDialog(query, theme);
        expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
        await tab.waitForTimeout(400); // the opening animation settles
        await tab.screenshot({ path: `${shots}/collections-${name}-${theme}.png` });
        await tab.close();
      }
      const tab = await open("show=chips", theme);
      await tab.getByRole("button", { name: "Add to collection" }).click();
      await tab.screenshot({ path: `${shots}/collections-chips-${theme}.png` });
      await tab.close();
    });
  }
});
