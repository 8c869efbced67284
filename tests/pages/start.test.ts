import { describe, expect, it } from "vitest";
import { useBrowser } from "./harness";

describe("built pages in Chromium", () => {
  const { browser, url } = useBrowser();

  it.each(["main", "strip", "toast", "index"])(
    "%s.html starts without script errors",
    async (page) => {
      const tab = await browser().newPage();
      const errors: string[] = [];
      tab.on("pageerror", (e) => errors.push(e.message));
      await tab.goto(`${url()}/${page}.html`);
      await tab.waitForFunction(() => document.getElementById("root")?.childElementCount);
      expect(errors).toEqual([]);
      await tab.close();
    },
  );
});
