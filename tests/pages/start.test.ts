import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser } from "playwright-core";
import { launchChromium, serveDist } from "./harness";

describe("built pages in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  it.each(["main", "strip", "toast", "index"])(
    "%s.html starts without script errors",
    async (page) => {
      const tab = await browser.newPage();
      const errors: string[] = [];
      tab.on("pageerror", (e) => errors.push(e.message));
      await tab.goto(`${site.url}/${page}.html`);
      await tab.waitForFunction(() => document.getElementById("root")?.childElementCount);
      expect(errors).toEqual([]);
      await tab.close();
    },
  );
});
