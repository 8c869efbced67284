import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./harness";

// Screenshots are kept as test artefacts for a person to look at.
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("surfaces in Chromium", () => {
  const { browser, url } = useBrowser();

  async function open(path: string, errors: string[] = []): Promise<Page> {
    const tab = await browser().newPage({ viewport: { width: 1060, height: 680 } });
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${url()}/${path}`);
    await tab.waitForFunction(() => {
      // Past main.html's static loading shell: the page's own script has drawn.
      const root = document.getElementById("root");
      return (
        (root?.childElementCount ?? 0) > 0 && !root?.querySelector(":scope > .main-shell-loading")
      );
    });
    return tab;
  }

  const background = (tab: Page) =>
    tab.evaluate(() => getComputedStyle(document.body).backgroundColor);
  const luminance = (rgb: string) => {
    const [r = 0, g = 0, b = 0] = (rgb.match(/\d+(\.\d+)?/g) ?? []).map(Number);
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
  };

  for (const surface of ["main", "strip", "toast"]) {
    for (const theme of ["light", "dark"]) {
      it(`${surface} renders in the ${theme} theme`, async () => {
        const errors: string[] = [];
        const tab = await open(`${surface}.html?theme=${theme}`, errors);
        await tab.waitForTimeout(300); // lazy views and fonts settle
        expect(errors).toEqual([]);
        expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
        expect(await tab.evaluate(() => document.documentElement.dataset.platform)).toBe("linux");
        await tab.screenshot({ path: `${shots}/${surface}-${theme}.png` });
        await tab.close();
      });
    }
  }

  it("the main window outside the application lists the sample library as cards", async () => {
    const errors: string[] = [];
    const tab = await open("main.html", errors);
    const cards = tab.locator(".library-card");
    const shown = (n: number) =>
      tab.waitForFunction((n) => document.querySelectorAll(".library-card").length === n, n);
    // Ten sample clips, the last one captured first.
    await shown(10);
    expect(await cards.first().textContent()).toContain("Meeting notes");
    expect(await tab.getByText("Nothing copied yet").count()).toBe(0);
    // The whole library is on screen: nothing more to load, and the count says all ten.
    expect(await tab.getByText("More clips load as you scroll").count()).toBe(0);
    expect(await tab.getByRole("searchbox").first().getAttribute("placeholder")).toContain("10");
    // A smart collection narrows the same cards, and "All" brings them all back.
    await tab
      .getByRole("button", { name: /^Firefox/ })
      .first()
      .click();
    await shown(3);
    await tab
      .getByRole("button", { name: /^All\b/ })
      .first()
      .click();
    await shown(10);
    expect(errors).toEqual([]);
    await tab.close();
  });

  it("?theme=dark stays dark", async () => {
    const tab = await open("main.html?theme=dark");
    await tab.waitForTimeout(500);
    expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    const bg = await background(tab);
    expect(luminance(bg)).toBeLessThan(0.3);
    await tab.close();
  });

  it("a view that fails to load shows the error boundary", async () => {
    const tab = await browser().newPage();
    await tab.route(/\/assets\/MainWindow-[^/]+\.js$/, (route) =>
      route.fulfill({
        contentType: "text/javascript",
        body: 'throw new Error("view exploded");',
      }),
    );
    await tab.goto(`${url()}/main.html`);
    const alert = tab.getByRole("alert");
    await alert.waitFor();
    expect(await alert.textContent()).toContain("Tarno couldn’t draw this window");
    await tab.close();
  });

  it("the loading shell stands until the view has loaded, then gives way to it", async () => {
    const tab = await browser().newPage();
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    await tab.route(/\/assets\/MainWindow-[^/]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await tab.goto(`${url()}/main.html`);
    const shell = tab.locator(".main-shell-loading");
    await shell.waitFor();
    expect(await shell.getAttribute("role")).toBe("status");
    expect((await shell.textContent())?.trim()).toBe("Opening your library…");
    release();
    await shell.waitFor({ state: "detached" });
    await tab.close();
  });

  it("keys typed on the static loading shell, before any of the page's modules ran, reach the view", async () => {
    const tab = await browser().newPage({ viewport: { width: 1060, height: 680 } });
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    // The entry, the page's start-up and the view are all held: only main.html itself has run.
    await tab.route(/\/assets\/(main|mainPage|MainWindow)-[^/]+\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await tab.goto(`${url()}/main.html`, { waitUntil: "commit" });
    await tab.locator(".main-shell-loading").waitFor();
    await tab.keyboard.press("Control+k");
    await tab.keyboard.type("pause");
    release();
    const field = tab.getByRole("combobox", { name: "Filter commands" });
    await field.waitFor();
    await expect.poll(() => field.inputValue()).toBe("pause");
    await tab.close();
  });

  it("plain text gets no context menu, editable fields do", async () => {
    const tab = await open("main.html");
    const prevented = await tab.evaluate(() => {
      const p = document.createElement("p");
      p.textContent = "plain text";
      const input = document.createElement("input");
      document.body.append(p, input);
      const fire = (el: Element) => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        el.dispatchEvent(event);
        return event.defaultPrevented;
      };
      return { plain: fire(p), input: fire(input) };
    });
    expect(prevented).toEqual({ plain: true, input: false });
    await tab.close();
  });
});
