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
      await tab.waitForFunction(() => {
        // Past main.html's static loading shell: the page's own script has drawn.
        const root = document.getElementById("root");
        return (
          (root?.childElementCount ?? 0) > 0 && !root?.querySelector(":scope > .main-shell-loading")
        );
      });
      expect(errors).toEqual([]);
      await tab.close();
    },
  );
});
