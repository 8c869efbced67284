// The main window in Chromium over the fake core: links and what they may do, the undo entries
// of five quick deletions, repeated native errors, a paste that could only copy, the collection
// chips' questions and dialogs over a clip store in memory, a library that cannot be opened, and
// how the status bar and the settings host look.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";
import { callsOf, deliver, installFakeCore, type FakeCoreOptions } from "./fakeCore";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/mainwin-fixture");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const COPIED =
  "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";

describe("main window in Chromium", () => {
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

  async function open(
    options: Partial<FakeCoreOptions> = {},
    theme = "light",
    viewport = { width: 1060, height: 680 },
    search = "",
  ): Promise<Page> {
    const tab = await browser.newPage({ viewport });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await installFakeCore(tab, { clips: 12, label: "main", ...options });
    await tab.goto(`${site.url}/mainwin.html?theme=${theme}${search}`);
    await tab.getByTestId("status-bar").waitFor();
    // The library has its first page once the status bar counts it.
    await tab.getByText("12 clips").waitFor();
    expect(errors).toEqual([]);
    return tab;
  }

  const link = (tab: Page, ...links: string[]) => deliver(tab, "deep-link://new-url", links);
  const mainLog = (tab: Page) =>
    tab.evaluate(() => (window as unknown as { mainLog: string[] }).mainLog);
  const routes = (tab: Page) =>
    tab.evaluate(
      () => performance.getEntriesByType("mark").filter((m) => m.name === "never").length,
    );
  const toastText = (tab: Page) =>
    tab.evaluate(() => document.querySelector(".feedback-column .toast")?.textContent ?? null);

  it("a pin turns the card at once; refused, the card turns back and the list is read anew", async () => {
    const tab = await open({}, "light", undefined, "&pin=refuse");
    const card = tab.locator(".library-card").first();
    await card.hover();
    await card.getByRole("button", { name: "Pin", exact: true }).click();
    await card.getByRole("button", { name: "Unpin" }).waitFor();
    const pages = (await callsOf(tab, "library_page")).length;
    const boots = (await callsOf(tab, "app_bootstrap")).length;
    await tab.waitForFunction(() => "releasePin" in window);
    await tab.evaluate(() => (window as unknown as { releasePin(): void }).releasePin());
    await card.getByRole("button", { name: "Pin", exact: true }).waitFor();
    await expect.poll(() => toastText(tab)).toBe("The library is busy. Try again in a moment.");
    await expect
      .poll(
        async () =>
          (await callsOf(tab, "library_page")).length +
          (await callsOf(tab, "app_bootstrap")).length,
      )
      .toBeGreaterThan(pages + boots);
    expect(await mainLog(tab)).toEqual(["pin clip-000012 true"]);
    await tab.close();
  });

  describe("a collection change and its Undo over the store's clips", () => {
    const count = (tab: Page) =>
      tab.evaluate(() =>
        (window as unknown as { mainCollectionCount(name: string): number }).mainCollectionCount(
          "Work",
        ),
      );
    const cards = (tab: Page) => tab.locator(".library-card");
    const toggleWork = async (tab: Page, title: string) => {
      await cards(tab).filter({ hasText: title }).click({ button: "right" });
      await tab.getByRole("menuitem", { name: "Add to collection" }).click();
      await tab.getByRole("menu", { name: "Add to collection" }).getByText("Work").click();
    };
    const undo = (tab: Page) =>
      tab.locator(".feedback-column .undo-toast").getByRole("button", { name: "Undo" }).click();

    it("a clip taken out of the open collection comes back with its count on Undo", async () => {
      const tab = await browser.newPage({ viewport: { width: 1060, height: 680 } });
      await installFakeCore(tab, { clips: 12, label: "main" });
      await tab.goto(`${site.url}/mainwin.html?theme=light&store=memory&mirror=1`);
      await tab.getByText("16 clips").waitFor();
      await tab.locator(".collection-chip").filter({ hasText: "Work" }).first().click();
      await expect.poll(() => cards(tab).count()).toBe(3);
      expect(await count(tab)).toBe(3);

      await toggleWork(tab, "work note 2");
      await expect.poll(() => cards(tab).count()).toBe(2);
      expect(await count(tab)).toBe(2);
      await undo(tab);
      await expect.poll(() => cards(tab).count()).toBe(3);
      await expect.poll(() => count(tab)).toBe(3);
      expect(await cards(tab).allInnerTexts()).toEqual(
        expect.arrayContaining([expect.stringContaining("work note 2")]),
      );

      // Added from all clips, then undone: the count and the collection's list are as before.
      await tab.getByRole("button", { name: "All", exact: true }).click();
      await toggleWork(tab, "loose note");
      await expect.poll(() => count(tab)).toBe(4);
      await undo(tab);
      await expect.poll(() => count(tab)).toBe(3);
      await tab.locator(".collection-chip").filter({ hasText: "Work" }).first().click();
      await expect.poll(() => cards(tab).count()).toBe(3);
      expect(await cards(tab).filter({ hasText: "loose note" }).count()).toBe(0);
      await tab.close();
    });
  });

  it("five quick deletions leave the merged entry and three; its Undo restores both, newest first", async () => {
    const tab = await open();
    for (const n of [12, 11, 10, 9, 8]) {
      const id = `clip-0000${String(n).padStart(2, "0")}`;
      await link(tab, `tarno://clips/${id}`);
      const detail = tab.locator(`.clip-detail[data-clip-id="${id}"]`);
      await detail.waitFor();
      await detail.getByRole("button", { name: "Delete clip" }).click();
      await detail.waitFor({ state: "detached" });
    }
    const entries = tab.locator(".feedback-column .undo-toast");
    await expect.poll(() => entries.count()).toBe(4);
    expect(await entries.allTextContents()).toEqual([
      "2 earlier actionsUndo",
      "Moved 1 clip to TrashUndo",
      "Moved 1 clip to TrashUndo",
      "Moved 1 clip to TrashUndo",
    ]);
    // The oldest entry is the lowest of the column.
    const boxes = await Promise.all([0, 3].map((i) => entries.nth(i).boundingBox()));
    expect(boxes[0]!.y).toBeGreaterThan(boxes[1]!.y);
    await entries.first().getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => entries.count()).toBe(3);
    expect((await mainLog(tab)).filter((line) => line.startsWith("restore"))).toEqual([
      "restore clip-000011",
      "restore clip-000012",
    ]);
    await tab.screenshot({ path: `${shots}/mainwin-undo.png` });
    await tab.close();
  });

  it.each([
    [3000, 1],
    [5000, 2],
  ])("identical native errors %i ms apart show %i toast(s)", async (gap, shown) => {
    const tab = await open();
    const toasts = await tab.evaluate(async (ms) => {
      const seen: string[] = [];
      const observer = new MutationObserver(() => {
        const toast = document.querySelector(".feedback-column .toast");
        const key = toast ? `${toast.textContent}|${toast.getAttribute("data-key")}` : null;
        if (key && !seen.includes(key)) seen.push(key);
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true });
      const realNow = Date.now.bind(Date);
      let offset = 0;
      Date.now = () => realNow() + offset;
      const raise = () =>
        window.dispatchEvent(
          new CustomEvent("tarno:native-error", { detail: "The core stopped answering" }),
        );
      raise();
      await new Promise((done) => setTimeout(done, 50));
      offset = ms;
      raise();
      await new Promise((done) => setTimeout(done, 50));
      observer.disconnect();
      return seen;
    }, gap);
    expect(toasts).toHaveLength(shown);
    await tab.close();
  });

  it("a paste that could only copy tells the heads-up display, with no toast", async () => {
    const tab = await open({ pasteError: COPIED });
    await deliver(tab, "hotkey://paste-plain", null);
    await expect.poll(async () => (await callsOf(tab, "show_hud")).length).toBe(1);
    expect(await callsOf(tab, "show_hud")).toEqual([
      {
        message: {
          kind: "info",
          title: "Copied. Press Ctrl+V to paste",
          detail: "Automatic paste is unavailable.",
          icon: "check",
          timeoutMs: 4000,
        },
      },
    ]);
    expect(await toastText(tab)).toBeNull();
    await tab.close();
  });

  it("minimised it is not presented, and after 30 s and one more its views and web caches go; restored it is presented again", async () => {
    const tab = await browser.newPage({ viewport: { width: 1060, height: 680 } });
    await tab.clock.install();
    await installFakeCore(tab, { clips: 12, label: "main" });
    await tab.goto(`${site.url}/mainwin.html`);
    await tab.getByText("12 clips").waitFor();
    const presented = () => tab.evaluate(() => document.documentElement.dataset.presented);
    const emptied = () => tab.locator(".main-workspace[data-empty-workspace]").count();
    const purges = async () => (await callsOf(tab, "purge_webview_memory")).length;
    await expect.poll(presented).toBe("true");

    // What the core sends when the window is minimised.
    await deliver(tab, "tarno://presented", false);
    expect(await presented()).toBe("false");
    await tab.clock.fastForward(29_000);
    expect([await emptied(), await purges()]).toEqual([0, 0]);
    await tab.clock.fastForward(1_000);
    await expect.poll(emptied).toBe(1);
    expect(await purges()).toBe(0);
    await tab.clock.fastForward(1_000);
    await expect.poll(purges).toBe(1);

    // Restored: presented, and the views are drawn again.
    await deliver(tab, "tarno://presented", true);
    expect(await presented()).toBe("true");
    await expect.poll(emptied).toBe(0);
    await tab.getByText("12 clips").waitFor();
    expect(await purges()).toBe(1);
    await tab.close();
  });

  it("hotkey events: a concealed latest clip, an empty stack, a new clip", async () => {
    const tab = await open({ sensitive: [0] });
    await deliver(tab, "hotkey://paste-plain", null);
    await deliver(tab, "hotkey://start-stack", null);
    await expect.poll(async () => (await callsOf(tab, "show_hud")).length).toBe(2);
    expect(await callsOf(tab, "show_hud")).toEqual([
      {
        message: {
          kind: "info",
          title: "Latest clip is concealed",
          detail: "Paste it from the library or the paste strip, where Tarno can ask it’s you.",
          icon: "blocked",
          timeoutMs: 4000,
        },
      },
      {
        message: {
          kind: "info",
          title: "The paste stack is empty",
          detail: "Add clips to it before starting a run.",
          icon: "blocked",
          timeoutMs: 4000,
        },
      },
    ]);
    expect(await callsOf(tab, "paste_text")).toEqual([]);
    await tab.getByRole("button", { name: "Settings" }).click();
    const sections = tab.getByRole("navigation", { name: "Settings sections" });
    await sections.waitFor();
    await deliver(tab, "hotkey://create-clip", null);
    await tab.getByRole("dialog", { name: "New clip" }).waitFor();
    expect(await sections.count()).toBe(0);
    await tab.close();
  });

  it("a search link with a 600-character q fills the search with its first 500", async () => {
    const tab = await open();
    await link(tab, `tarno://search?q=${"q".repeat(600)}`);
    const field = tab.getByRole("searchbox", { name: "Search clips" });
    await expect.poll(() => field.inputValue()).toBe("q".repeat(500));
    expect(await tab.evaluate(() => document.activeElement?.className)).toContain("top-search");
    await tab.close();
  });

  it("links that select, do nothing, act once, or need a question first", async () => {
    const tab = await open();
    const logged: string[] = [];
    tab.on("console", (message) => {
      if (message.text().includes("deep-link.route")) logged.push(message.text());
    });
    await link(tab, "tarno://clips/clip-000007");
    await tab.locator('.clip-detail[data-clip-id="clip-000007"]').waitFor();

    // No id, a save-clipboard automation link: nothing happens and nothing is shown.
    await link(tab, "tarno://clip", "tarno://v1/action/save-clipboard");
    // The same link from the start arguments and the deep-link event, within 750 ms: once.
    await link(tab, "tarno://v1/action/pause", "tarno://v1/action/pause");
    const dialog = tab.getByRole("dialog", { name: "Pause clipboard capture?" });
    await dialog.waitFor();
    expect(logged.filter((line) => line.includes("action"))).toHaveLength(1);
    expect(await callsOf(tab, "set_capture_paused")).toEqual([]);
    await tab.screenshot({ path: `${shots}/mainwin-pause-question.png` });
    await tab.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    expect(await callsOf(tab, "set_capture_paused")).toEqual([]);
    // Asked again (another text, so not a repeat), Enter confirms.
    await link(tab, "tarno://v1/action/pause?again=1");
    await dialog.waitFor();
    // The window shown for the link after its question opened leaves the keyboard to the question.
    await deliver(tab, "navigate://window-shown", null);
    await tab.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
    );
    expect(
      await tab.evaluate(() => document.activeElement?.closest("[role=dialog]") !== null),
    ).toBe(true);
    await tab.keyboard.press("Enter");
    await expect
      .poll(() => callsOf(tab, "set_capture_paused"))
      .toEqual([{ paused: true, minutes: null }]);
    await dialog.waitFor({ state: "detached" });
    await tab.close();
  });

  it("paste-plain with a concealed latest clip says so and asks nothing", async () => {
    const tab = await open({ sensitive: [0] });
    await link(tab, "tarno://v1/action/paste-plain");
    await expect.poll(() => toastText(tab)).toBe("Latest clip is concealed");
    expect(await tab.getByRole("dialog").count()).toBe(0);
    expect(await callsOf(tab, "paste_text")).toEqual([]);
    await tab.close();
  });

  it("paste-plain with a visible latest clip pastes only after the question", async () => {
    const tab = await open({ texts: { 0: "newest words" } });
    await link(tab, "tarno://v1/action/paste-plain");
    const dialog = tab.getByRole("dialog", { name: "Paste your latest clip?" });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("“newest words”");
    expect(await callsOf(tab, "paste_text")).toEqual([]);
    await dialog.getByRole("button", { name: "Paste" }).click();
    await expect.poll(async () => (await callsOf(tab, "paste_text")).length).toBe(1);
    expect(await callsOf(tab, "paste_text")).toMatchObject([
      { text: "newest words", plainText: true },
    ]);
    await tab.close();
  });

  it("settings: the shortcuts tab and the Devices tab", async () => {
    const tab = await open();
    await tab.getByRole("button", { name: "Settings" }).click();
    await tab.getByRole("button", { name: "Shortcuts" }).click();
    await tab.locator('[data-shortcut-row="palette"]').waitFor();
    await tab.screenshot({ path: `${shots}/mainwin-settings.png` });
    await tab.getByRole("button", { name: "Devices" }).click();
    await tab.getByRole("button", { name: "Pair a device" }).waitFor();
    await tab.keyboard.press("Escape");
    await tab.getByRole("searchbox", { name: "Search clips" }).waitFor();
    await tab.close();
  });

  it("Ctrl+F focuses the search; Escape there clears text first, then hides the window", async () => {
    const tab = await open();
    await tab.locator(".status-bar-count").click();
    await tab.keyboard.press("Control+f");
    const field = tab.getByRole("searchbox", { name: "Search clips" });
    await expect
      .poll(() => tab.evaluate(() => document.activeElement?.className ?? ""))
      .toContain("top-search");
    await tab.keyboard.type("alpha");
    await tab.keyboard.press("Escape");
    expect(await field.inputValue()).toBe("");
    expect(await mainLog(tab)).not.toContain("close window");
    await tab.keyboard.press("Escape");
    await expect.poll(() => mainLog(tab)).toContain("close window");
    // A dialog open: Escape is the dialog's, never the window's.
    await link(tab, "tarno://v1/action/resume");
    await tab.getByRole("dialog", { name: "Resume clipboard capture?" }).waitFor();
    await tab.keyboard.press("Escape");
    await tab.getByRole("dialog").waitFor({ state: "detached" });
    expect((await mainLog(tab)).filter((line) => line === "close window")).toHaveLength(1);
    await tab.close();
  });

  const cards = (tab: Page) => tab.locator(".library-card");
  const undoEntries = (tab: Page) => tab.locator(".feedback-column .undo-toast");

  it("Delete on a card, then Ctrl+Z, restores it; in the search field Ctrl+Z is the field's", async () => {
    const tab = await open();
    await tab.getByRole("searchbox", { name: "Search clips" }).focus();
    await tab.keyboard.press("ArrowDown");
    await expect
      .poll(() => tab.evaluate(() => document.activeElement?.getAttribute("data-id")))
      .toBe("clip-000012");
    await tab.keyboard.press("Delete");
    await tab.getByText("11 clips").waitFor();
    await expect.poll(() => undoEntries(tab).count()).toBe(1);

    await tab.getByRole("searchbox", { name: "Search clips" }).focus();
    await tab.keyboard.press("Control+z");
    expect(await undoEntries(tab).count()).toBe(1);
    expect(await mainLog(tab)).not.toContain("restore clip-000012");

    await tab.locator(".status-bar-count").click();
    await tab.keyboard.press("Control+z");
    await tab.getByText("12 clips").waitFor();
    await expect.poll(() => undoEntries(tab).count()).toBe(0);
    expect((await mainLog(tab)).filter((line) => /^(remove|restore)/.test(line))).toEqual([
      "remove clip-000012",
      "restore clip-000012",
    ]);
    await tab.close();
  });

  it("a search: its words are marked without a gap, and a card deleted from it leaves it", async () => {
    const tab = await open(
      // A link's card shows its title, where the search's words are marked.
      { texts: { 2: "example.com pricing", 4: "an example of a receipt" } },
      "light",
      undefined,
      "&store=memory",
    );
    // Words alone, without search by meaning: the core's full-text search answers.
    await tab.getByRole("button", { name: "View options" }).click();
    await tab.getByRole("menuitemcheckbox", { name: "Exact match only" }).click();
    await tab.getByRole("searchbox", { name: "Search clips" }).fill("exam");
    await expect.poll(() => cards(tab).count()).toBe(2);
    await tab.getByText("2 of 12 clips").waitFor();

    const title = cards(tab).first().locator(".kit-line-first");
    expect(await title.textContent()).toBe("example.com pricing");
    // The text after the mark starts where the mark ends, as in the title without a search.
    const gap = await title.evaluate((element) => {
      const mark = element.querySelector("mark")!;
      const rest = document.createRange();
      rest.selectNodeContents(mark.nextSibling!);
      return rest.getBoundingClientRect().left - mark.getBoundingClientRect().right;
    });
    expect(Math.abs(gap)).toBeLessThan(0.5);
    await cards(tab)
      .first()
      .screenshot({ path: `${shots}/mainwin-search-highlight.png` });

    await cards(tab).first().click({ button: "right" });
    await tab.getByRole("menuitem", { name: "Delete" }).click();
    await expect.poll(() => cards(tab).count()).toBe(1);
    await tab.getByText("1 of 11 clips").waitFor();
    expect(await cards(tab).first().getAttribute("aria-label")).toBe("an example of a receipt");
    // Its undo brings it back into the results.
    await undoEntries(tab).getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => cards(tab).count()).toBe(2);
    await tab.getByText("2 of 12 clips").waitFor();
    await tab.close();
  });

  it("at most 760 px wide the search field sits above the library; wider, in the title bar with its text", async () => {
    const tab = await open({}, "light", { width: 700, height: 620 });
    const inLibrary = tab.locator(".library-view").getByRole("searchbox", { name: "Search clips" });
    await inLibrary.waitFor();
    expect(await tab.locator(".title-bar-center").count()).toBe(0);
    expect(await tab.getByRole("searchbox", { name: "Search clips" }).count()).toBe(1);
    const fieldBox = (await inLibrary.boundingBox())!;
    const cardBox = (await cards(tab).first().boundingBox())!;
    expect(fieldBox.y + fieldBox.height).toBeLessThanOrEqual(cardBox.y);
    await tab.screenshot({ path: `${shots}/mainwin-narrow.png` });
    await inLibrary.fill("alpha clip 3");
    await tab.locator('.library-view[data-query="alpha clip 3"]').waitFor();

    await tab.setViewportSize({ width: 1060, height: 680 });
    const inTitle = tab
      .locator(".title-bar-center")
      .getByRole("searchbox", { name: "Search clips" });
    await inTitle.waitFor();
    expect(await inTitle.inputValue()).toBe("alpha clip 3");
    expect(await tab.locator(".library-view .search-box").count()).toBe(0);
    expect(await tab.locator(".library-view").getAttribute("data-query")).toBe("alpha clip 3");
    await tab.close();
  });

  it("a reload of the list keeps the cards drawn until the new list takes their place", async () => {
    const tab = await open();
    const pagesBefore = (await callsOf(tab, "library_page")).length;
    // Every frame from here on records how many cards it drew; the core holds its pages back
    // and has a new clip at the top when it answers.
    await tab.evaluate(() => {
      const w = window as unknown as Record<string, unknown> & {
        __FAKE_CORE__: { holdPages(): void; clips: Record<string, unknown>[] };
      };
      const frames: number[] = [];
      w.frames = frames;
      const sample = () => {
        frames.push(document.querySelectorAll(".library-card").length);
        if (w.sampling !== false) requestAnimationFrame(sample);
      };
      sample();
      w.__FAKE_CORE__.holdPages();
      const first = w.__FAKE_CORE__.clips[0]!;
      w.__FAKE_CORE__.clips.unshift({
        ...first,
        id: "clip-fresh",
        content: "fresh clip",
        title: "fresh clip",
        preview: "fresh clip",
      });
    });
    const framesDrawn = () =>
      tab.evaluate(() => (window as unknown as { frames: number[] }).frames.length);
    await deliver(tab, "tarno://library-change", {
      scope: "clips",
      operation: "reset",
      origin: "main",
      ids: [],
    });
    await expect
      .poll(async () => (await callsOf(tab, "library_page")).length)
      .toBeGreaterThan(pagesBefore);
    const held = await framesDrawn();
    await expect.poll(framesDrawn).toBeGreaterThan(held + 5);
    await tab.evaluate(() =>
      (
        window as unknown as { __FAKE_CORE__: { releasePages(): void } }
      ).__FAKE_CORE__.releasePages(),
    );
    await tab.locator('.library-card[data-id="clip-fresh"]').waitFor();
    await tab.getByText("13 clips").waitFor();
    const frames = await tab.evaluate(() => {
      const w = window as unknown as { frames: number[]; sampling: boolean };
      w.sampling = false;
      return w.frames;
    });
    expect(frames.filter((count) => count === 0)).toEqual([]);
    expect(frames[0]).toBe(12);
    await tab.close();
  });

  it("a card's menu opened on the bottom row stays inside the window, every item reachable", async () => {
    const viewport = { width: 900, height: 560 };
    const tab = await open({}, "light", viewport);
    // The lowest point of a card the window shows.
    const point = await cards(tab).evaluateAll((all, height) => {
      let best = { x: 0, y: 0 };
      for (const card of all) {
        const box = card.getBoundingClientRect();
        const bottom = Math.min(box.bottom, height - 40) - 6;
        if (box.top < bottom && bottom > best.y) best = { x: box.left + box.width / 2, y: bottom };
      }
      return best;
    }, viewport.height);
    expect(point.y).toBeGreaterThan(viewport.height * 0.7);
    await tab.mouse.click(point.x, point.y, { button: "right" });
    const menu = tab.getByRole("menu");
    await menu.waitFor();
    const box = (await menu.boundingBox())!;
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.y + box.height).toBeLessThanOrEqual(viewport.height);
    expect(box.x + box.width).toBeLessThanOrEqual(viewport.width);
    // Each item is the element found at its own centre: none is cut off or covered.
    const reachable = await menu.getByRole("menuitem").evaluateAll((items) =>
      items.map((item) => {
        const r = item.getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === item;
      }),
    );
    expect(reachable.length).toBeGreaterThan(8);
    expect(reachable.every(Boolean)).toBe(true);
    await tab.screenshot({ path: `${shots}/mainwin-menu-bottom.png` });
    await menu.getByRole("menuitem", { name: "Delete" }).click();
    await expect
      .poll(async () => (await mainLog(tab)).some((l) => l.startsWith("remove")))
      .toBe(true);
    await tab.close();
  });

  describe("collection chips", () => {
    const chip = (tab: Page, name: string) =>
      tab
        .locator(".collection-chip")
        .filter({ has: tab.locator(`.collection-chip-name:text-is("${name}")`) });
    const choose = async (tab: Page, name: string, item: string) => {
      await chip(tab, name).click({ button: "right" });
      await tab.getByRole("menuitem", { name: item }).click();
    };
    /** The chips on view, by name. */
    const pressed = (tab: Page) =>
      tab
        .locator('.library-chipbar [aria-pressed="true"]')
        .evaluateAll((chips) =>
          chips.map((c) => (c.querySelector(".collection-chip-name") ?? c).textContent),
        );
    async function openWithStore(): Promise<Page> {
      const tab = await open({}, "light", undefined, "&store=memory");
      await chip(tab, "Ideas").waitFor();
      return tab;
    }

    it("Duplicate shows the copy; Delete asks with its count, Cancel keeps it, deleting it shows all clips", async () => {
      const tab = await openWithStore();
      await choose(tab, "Work", "Duplicate");
      await expect.poll(() => pressed(tab)).toEqual(["Work copy"]);
      await choose(tab, "Work copy", "Delete");
      const dialog = tab.getByRole("dialog", { name: "Delete “Work copy”?" });
      await expect
        .poll(() => dialog.locator(".confirm-dialog-text").innerText())
        .toBe(
          "The 3 clips filed here stay in your library. Only the collection is removed. This syncs to your other devices.",
        );
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "detached" });
      expect(await chip(tab, "Work copy").count()).toBe(1);
      expect(await pressed(tab)).toEqual(["Work copy"]);

      await choose(tab, "Work copy", "Delete");
      await dialog.getByRole("button", { name: "Delete collection" }).click();
      await dialog.waitFor({ state: "detached" });
      await chip(tab, "Work copy").waitFor({ state: "detached" });
      expect(await pressed(tab)).toEqual(["All"]);
      expect(await chip(tab, "Work").count()).toBe(1);
      // An empty collection's question says so.
      await choose(tab, "Ideas", "Delete");
      const empty = tab.getByRole("dialog", { name: "Delete “Ideas”?" });
      expect(await empty.locator(".confirm-dialog-text").innerText()).toBe(
        "This collection is empty. This syncs to your other devices.",
      );
      await tab.close();
    });

    it("Change icon & color starts from the collection's look and saves the new icon", async () => {
      const tab = await openWithStore();
      await choose(tab, "Ideas", "Change icon & color…");
      const dialog = tab.getByRole("dialog", { name: "Change icon & color" });
      expect(
        await dialog
          .locator('[role="radio"][aria-checked="true"]')
          .evaluateAll((radios) => radios.map((r) => r.getAttribute("aria-label"))),
      ).toEqual(["\u{1F4A1}", "#d97706"]);
      await dialog.getByRole("radio", { name: "\u{1F525}" }).click();
      await dialog.getByRole("radio", { name: "#e11d48" }).click();
      await dialog.getByRole("button", { name: "Save" }).click();
      await dialog.waitFor({ state: "detached" });
      await chip(tab, "Ideas").filter({ hasText: "\u{1F525}" }).waitFor();
      await tab.close();
    });

    it("Keep on this device only asks first, and only the confirmation changes it", async () => {
      const tab = await openWithStore();
      const question = tab.getByRole("dialog", { name: "Keep “Work” on this device only?" });
      await choose(tab, "Work", "Keep on this device only…");
      expect(await question.locator("p").first().innerText()).toBe(
        "The 3 clips in this collection, and anything you add to it later, will be excluded from every sync transport.",
      );
      await question.getByRole("button", { name: "Cancel" }).click();
      await question.waitFor({ state: "detached" });
      expect(await chip(tab, "Work").getAttribute("title")).toBe(
        "Double-click to rename, or right-click for more",
      );
      await choose(tab, "Work", "Keep on this device only…");
      await question.getByRole("button", { name: "Keep on this device" }).click();
      await question.waitFor({ state: "detached" });
      await expect
        .poll(() => chip(tab, "Work").getAttribute("title"))
        .toBe("Work (kept on this device only)");
      await tab.close();
    });
  });

  for (const theme of ["light", "dark"]) {
    it(`a library that cannot be opened says why and that copies wait, in the ${theme} theme`, async () => {
      const tab = await browser.newPage({ viewport: { width: 1060, height: 680 } });
      await installFakeCore(tab, { clips: 12, label: "main" });
      await tab.goto(`${site.url}/mainwin.html?theme=${theme}&store=unopenable`);
      const state = tab.getByRole("alert").filter({ hasText: "Tarno can’t open your library" });
      await state.waitFor();
      expect(await state.textContent()).toBe(
        "Tarno can’t open your library" +
          "Unable to open Tarno's encrypted database. The device key may be missing or invalid." +
          "What you copy is kept until the library opens: the last 16 copies, while Tarno runs." +
          "Try again",
      );
      // Not an empty library, and no count that never ends.
      expect(await tab.getByText("Nothing copied yet").count()).toBe(0);
      expect(await tab.getByTestId("status-bar").textContent()).toContain("Library not open");
      expect(await tab.getByTestId("status-bar").textContent()).not.toContain("Counting");
      // The page never claims capture, so the core keeps what is copied for a later opening.
      expect(await callsOf(tab, "claim_capture_owner")).toEqual([]);
      await tab.screenshot({ path: `${shots}/mainwin-library-unavailable-${theme}.png` });
      await state.getByRole("button", { name: "Try again" }).click();
      expect(await mainLog(tab)).toEqual(["reopen library"]);
      await tab.close();
    });

    it(`status bar in the ${theme} theme`, async () => {
      const tab = await open({}, theme);
      const bar = tab.getByTestId("status-bar");
      expect(await bar.textContent()).toContain("Local · this device only");
      const box = await bar.boundingBox();
      expect(box?.height).toBe(30);
      await bar.screenshot({ path: `${shots}/mainwin-status-bar-${theme}.png` });
      await tab.screenshot({ path: `${shots}/mainwin-${theme}.png` });
      await tab.close();
    });
  }
});
