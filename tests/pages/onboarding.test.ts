// The first start's walk-through of the built main page in Chromium, driven by the keyboard as a
// new user meets it: each step's primary action has the focus, a reload resumes at the stored
// step, and once skipped the library shows, also after the next reload.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { pageErrors, useBrowser } from "./harness";

describe("the first start's walk-through in Chromium", () => {
  const { browser, url } = useBrowser();

  async function firstStart(): Promise<Page> {
    const tab = await browser().newPage({ viewport: { width: 1060, height: 680 } });
    // A storage that has never seen a walk-through; later loads keep what the page stored.
    await tab.addInitScript(() => {
      if (sessionStorage.getItem("first-start") !== null) return;
      sessionStorage.setItem("first-start", "done");
      localStorage.removeItem("tarno.onboarding.v2");
    });
    return tab;
  }

  const heading = (tab: Page, name: string) => tab.getByRole("heading", { name }).waitFor();

  it("walks on with Enter, resumes after a reload and, skipped, leaves the library", async () => {
    const tab = await firstStart();
    const errors = pageErrors(tab);
    await tab.goto(`${url()}/main.html`);
    await heading(tab, "Welcome to Tarno");
    expect(await tab.getByText("Welcome", { exact: true }).count()).toBeGreaterThan(0);
    await tab.keyboard.press("Enter");
    await heading(tab, "Press this anywhere");
    await tab.keyboard.press("Enter");
    await heading(tab, "Ready when you are");
    await tab.keyboard.press("Enter");
    await heading(tab, "Prepare private search");

    await tab.reload();
    await heading(tab, "Prepare private search");
    await tab.getByRole("button", { name: "Back" }).click();
    await heading(tab, "Ready when you are");
    await tab.keyboard.press("Enter");
    await tab.getByRole("button", { name: "Skip for now" }).click();
    await heading(tab, "Link another device");
    await tab.getByRole("button", { name: "Skip for now" }).click();
    await tab.locator(".library-card").first().waitFor();

    await tab.reload();
    await tab.locator(".library-card").first().waitFor();
    expect(await tab.getByRole("heading", { name: "Welcome to Tarno" }).count()).toBe(0);
    expect(errors).toEqual([]);
    await tab.close();
  });
});
