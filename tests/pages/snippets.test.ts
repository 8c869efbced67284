// The composer and the snippet fill-in in Chromium, on a page of their own built for these tests:
// the snippet saved with Ctrl+Enter, focus kept inside and given back, a picture pasted from the
// real clipboard and decoded by the browser, the fill-in answered with Enter, and screenshots in
// both themes.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const root = resolve(import.meta.dirname, "../../apps/desktop/src/test/pages");
const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-snippets");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const TEMPLATE = "Hello {{input:Name=there}}, {{cursor}}!";

describe("composer and fill-in in Chromium", () => {
  let browser: Browser;
  let context: BrowserContext;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("snippets", out);
    browser = await launchChromium();
    context = await browser.newContext({ viewport: { width: 900, height: 720 } });
    await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.url });
  }, 120_000);

  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await site?.close();
  });

  async function open(query: string, theme = "light"): Promise<Page> {
    const tab = await context.newPage();
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/snippets.html?${query}&theme=${theme}`);
    await tab.waitForFunction(() => {
      // Past main.html's static loading shell: the page's own script has drawn.
      const root = document.getElementById("root");
      return (
        (root?.childElementCount ?? 0) > 0 && !root?.querySelector(":scope > .main-shell-loading")
      );
    });
    expect(errors).toEqual([]);
    await tab.click("#opener");
    await tab.waitForSelector('[role="dialog"]');
    return tab;
  }
  const logOf = (tab: Page) =>
    tab.evaluate(() => (window as never as { snippetLog: unknown[] }).snippetLog);
  const focused = (tab: Page) =>
    tab.evaluate(() => {
      const el = document.activeElement as HTMLElement | null;
      return el?.id || el?.getAttribute("aria-label") || el?.textContent || "";
    });

  it("saves a typed snippet with Ctrl+Enter and gives the focus back", async () => {
    const tab = await open("show=composer&kind=snippet");
    expect(await focused(tab)).toBe("Content");
    const area = tab.getByRole("textbox", { name: "Content" });
    expect(await area.inputValue()).toBe("{{cursor}}");
    await area.fill(TEMPLATE);
    expect(await tab.locator(".composer-preview").innerText()).toBe("Hello [Name], !");
    await tab.screenshot({ path: resolve(shots, "composer-snippet-light.png") });
    await tab.keyboard.press("Control+Enter");
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(await logOf(tab)).toEqual([{ title: "", body: TEMPLATE, kind: "snippet", snippet: {} }]);
    expect(await focused(tab)).toBe("opener");
    await tab.close();
  });

  it("keeps Tab inside, closes an untouched snippet on Escape and asks once written", async () => {
    const tab = await open("show=composer&kind=snippet");
    for (let i = 0; i < 40; i++) await tab.keyboard.press("Tab");
    expect(await tab.evaluate(() => !!document.activeElement?.closest(".composer"))).toBe(true);
    await tab.keyboard.press("Escape");
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(await logOf(tab)).toEqual(["closed"]);
    await tab.click("#opener");
    await tab.getByRole("textbox", { name: "Content" }).fill("kept");
    await tab.keyboard.press("Escape");
    const question = tab.getByRole("dialog", { name: "Discard this clip?" });
    await question.waitFor();
    await question.getByRole("button", { name: "Cancel" }).click();
    expect(await tab.getByRole("textbox", { name: "Content" }).inputValue()).toBe("kept");
    await tab.close();
  });

  it("pastes a picture from the clipboard and reads its size", async () => {
    const tab = await open("show=composer&kind=photo");
    await tab.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 5;
      canvas.height = 3;
      canvas.getContext("2d")!.fillRect(0, 0, 5, 3);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), "image/png"));
      await navigator.clipboard.write([new ClipboardItem({ "image/png": blob })]);
    });
    await tab.getByRole("button", { name: "Paste image" }).click();
    await tab.getByRole("button", { name: "Remove image" }).waitFor();
    expect(await tab.locator(".composer-meta").innerText()).toMatch(/^5×3 · \d+ B$/);
    await tab.keyboard.press("Control+Enter");
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(await logOf(tab)).toEqual([{ kind: "photo", mime: "image/png", dimensions: "5×3" }]);
    await tab.close();
  });

  it.each(["light", "dark"])("the fill-in answers its values on Enter (%s)", async (theme) => {
    const tab = await open("show=fill", theme);
    const dialog = tab.getByRole("dialog", { name: "Fill in snippet" });
    expect(await focused(tab)).toBe("Name");
    await tab.getByRole("textbox", { name: "Company" }).fill("Acme");
    expect(await dialog.locator(".snippet-fill-preview").innerText()).toBe(
      "Hello there from Acme, !",
    );
    const box = await dialog.boundingBox();
    expect(box!.width).toBeGreaterThanOrEqual(380);
    expect(box!.width).toBeLessThanOrEqual(560);
    await tab.screenshot({ path: resolve(shots, `snippet-fill-in-${theme}.png`) });
    await tab.keyboard.press("Enter");
    await tab.waitForSelector('[role="dialog"]', { state: "detached" });
    expect(await logOf(tab)).toEqual([{ values: { Name: "there", Company: "Acme" } }]);
    expect(await focused(tab)).toBe("opener");
    await tab.close();
  });
});
