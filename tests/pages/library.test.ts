// The library view in Chromium on a page of its own that hosts it as the main window will, over a
// fake core or generated cards: columns by width, the row window of a long grid, search pages, keys
// from the search field to the grid, deleting a selection with one undo entry, empty states, the
// local AI panel's budget, and screenshots.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";
import { callsOf, installFakeCore, type FakeCoreOptions } from "./fakeCore";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/library-fixture");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const ROW = 194;

interface Logged {
  calls: { action: string; args: unknown }[];
  undo: string[];
  toasts: string[];
}

describe("library view in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("library", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(
    query: string,
    core?: FakeCoreOptions,
    viewport = { width: 1100, height: 760 },
  ): Promise<Page> {
    const tab = await browser.newPage({ viewport });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    if (core) await installFakeCore(tab, core);
    await tab.goto(`${site.url}/library.html?${query}`);
    await tab.locator(".library-view").waitFor();
    expect(errors).toEqual([]);
    return tab;
  }

  const logged = (tab: Page) =>
    tab.evaluate(() => (window as unknown as { libraryLog: Logged }).libraryLog);
  const actionsOf = async (tab: Page, action: string) =>
    (await logged(tab)).calls.filter((c) => c.action === action).map((c) => c.args);

  /** Gives the grid exactly `width` pixels of content width. */
  async function gridWidth(tab: Page, width: number): Promise<string | null> {
    await tab.evaluate((w) => {
      const host = document.querySelector<HTMLElement>(".library-host")!;
      const sizer = document.querySelector<HTMLElement>(".library-grid-sizer")!;
      host.style.width = `${host.offsetWidth + (w - sizer.clientWidth)}px`;
    }, width);
    await tab.waitForFunction(
      (w) => document.querySelector<HTMLElement>(".library-grid-sizer")!.clientWidth === w,
      width,
    );
    await tab.waitForFunction(() => {
      const grid = document.querySelector<HTMLElement>(".library-grid-scroll")!;
      const sizer = document.querySelector<HTMLElement>(".library-grid-sizer")!;
      return grid.dataset.columns === String(Math.floor((sizer.clientWidth + 14) / 222));
    });
    return tab.locator(".library-grid-scroll").getAttribute("data-columns");
  }

  it("874 px of grid hold 4 columns and 873 px hold 3", async () => {
    const tab = await open("source=memory&count=20");
    expect(await gridWidth(tab, 874)).toBe("4");
    expect(await gridWidth(tab, 873)).toBe("3");
    // The plain grid lays the cards out in the same columns.
    const lefts = await tab.$$eval(".library-card", (cards) =>
      cards.slice(0, 4).map((c) => Math.round(c.getBoundingClientRect().left)),
    );
    expect(new Set(lefts).size).toBe(3);
    await tab.close();
  });

  it("5,000 cards keep only the visible rows and 6 on each side in the DOM", async () => {
    const tab = await open("source=memory&count=5000");
    await gridWidth(tab, 874);
    const window = () =>
      tab.evaluate(() => {
        const scroll = document.querySelector<HTMLElement>(".library-grid-scroll")!;
        const cards = [...document.querySelectorAll<HTMLElement>(".library-card")];
        const indexes = cards.map((c) => Number(c.dataset.index));
        return {
          top: scroll.scrollTop,
          height: scroll.clientHeight,
          count: cards.length,
          first: Math.min(...indexes),
          last: Math.max(...indexes),
        };
      });
    const expected = (top: number, height: number) => {
      const rows = 1250;
      const firstVisible = Math.floor(top / ROW);
      const lastVisible = Math.min(rows - 1, Math.ceil((top + height) / ROW) - 1);
      const first = Math.max(0, firstVisible - 6);
      const last = Math.min(rows - 1, lastVisible + 6);
      return { first: first * 4, last: last * 4 + 3, count: (last - first + 1) * 4 };
    };
    const atTop = await window();
    expect(atTop).toMatchObject(expected(atTop.top, atTop.height));
    for (const row of [400, 1249]) {
      await tab.evaluate((top) => {
        const scroll = document.querySelector<HTMLElement>(".library-grid-scroll")!;
        scroll.scrollTop = top;
      }, row * ROW);
      await tab.waitForFunction(
        (min) =>
          Number(document.querySelector("[data-first-row]")?.getAttribute("data-first-row")) >= min,
        Math.min(row, 1250 - Math.ceil(760 / ROW)) - 8,
      );
      const at = await window();
      expect(at).toMatchObject(expected(at.top, at.height));
      expect(at.count).toBeLessThan(80);
    }
    // The visible cards are reported once scrolling pauses.
    await expect
      .poll(async () => (await actionsOf(tab, "reportVisible")).length)
      .toBeGreaterThan(0);
    await tab.close();
  });

  it("Arrow Down in the search field focuses the first card", async () => {
    const tab = await open("", { clips: 40 });
    await tab.locator(".library-card").first().waitFor();
    const field = tab.getByRole("searchbox", { name: "Search clips" });
    await field.focus();
    await tab.keyboard.press("ArrowDown");
    await expect
      .poll(() => tab.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.index))
      .toBe("0");
    // The grid's own keys move on from there: right, then a row down.
    await tab.keyboard.press("ArrowRight");
    await tab.keyboard.press("ArrowDown");
    const columns = Number(await tab.locator(".library-grid-scroll").getAttribute("data-columns"));
    expect(
      await tab.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.index),
    ).toBe(String(1 + columns));
    await tab.close();
  });

  it("Delete on one of 3 selected cards trashes all three with one undo entry", async () => {
    const tab = await open("", { clips: 12 });
    const cards = tab.locator(".library-card");
    await cards.first().waitFor();
    const ids = await cards.evaluateAll((list) =>
      list.slice(0, 3).map((c) => (c as HTMLElement).dataset.id!),
    );
    await cards.nth(0).focus();
    await tab.keyboard.press("x");
    await tab.keyboard.press("ArrowRight");
    await tab.keyboard.press("x");
    await tab.keyboard.press("ArrowRight");
    await tab.keyboard.press("x");
    const bar = tab.getByRole("toolbar", { name: "3 clips selected" });
    await bar.waitFor();
    await tab.screenshot({ path: resolve(shots, "library-selection-bar.png") });
    // Delete on the middle one.
    await cards.nth(1).focus();
    await tab.keyboard.press("Delete");
    await expect.poll(async () => (await logged(tab)).undo).toEqual(["3 clips moved to Trash"]);
    expect(await actionsOf(tab, "remove")).toEqual([ids]);
    const batches = (await callsOf(tab, "mutate_clips")) as { batch: { ids: string[] } }[];
    expect(batches.map((b) => b.batch.ids)).toEqual([ids]);
    await expect.poll(() => bar.count()).toBe(0);
    const left = await cards.evaluateAll((list) => list.map((c) => (c as HTMLElement).dataset.id));
    expect(left.filter((id) => ids.includes(id!))).toEqual([]);
    await tab.close();
  });

  it("offers “Search all clips” only in a view other than all clips", async () => {
    const plain = await open("query=zebra", { clips: 30 });
    const empty = plain.locator(".kit-empty");
    await empty.waitFor();
    expect(await empty.getAttribute("data-empty")).toBe("no-results");
    expect(await plain.locator(".kit-empty-title").innerText()).toBe("No matches for “zebra”");
    expect(await plain.getByRole("button", { name: "Search all clips" }).count()).toBe(0);
    await plain.screenshot({ path: resolve(shots, "library-empty-no-results.png") });
    await plain.close();

    const scoped = await open("view=collection&query=zebra", { clips: 30 });
    await scoped.locator('.kit-empty[data-empty="no-results-in-view"]').waitFor();
    expect(await scoped.locator(".kit-empty-title").innerText()).toBe(
      "No matches for “zebra” in “Work”",
    );
    const searches = (await callsOf(scoped, "library_search")) as {
      query: { collectionId: string; limit: number };
    }[];
    expect(searches[0]!.query).toMatchObject({ collectionId: "work", limit: 181 });
    await scoped.screenshot({ path: resolve(shots, "library-empty-in-view.png") });
    await scoped.getByRole("button", { name: "Search all clips" }).click();
    await expect.poll(() => scoped.locator(".library-view").getAttribute("data-view")).toBe("all");
    expect(await actionsOf(scoped, "showAll")).toHaveLength(1);
    await scoped.close();
  });

  it("search asks for 181 and, near the end, for the next page", async () => {
    const tab = await open("query=alpha", { clips: 500 });
    const cards = tab.locator(".library-card");
    await cards.first().waitFor();
    await expect.poll(() => tab.locator("[aria-setsize]").getAttribute("aria-setsize")).toBe("180");
    const first = (await callsOf(tab, "library_search")) as { query: { limit: number } }[];
    expect(first[0]!.query.limit).toBe(181);
    expect(await tab.getByText("More clips load as you scroll").count()).toBe(1);
    await tab.evaluate(() => {
      const scroll = document.querySelector<HTMLElement>(".library-grid-scroll")!;
      scroll.scrollTop = scroll.scrollHeight;
    });
    await expect.poll(() => tab.locator("[aria-setsize]").getAttribute("aria-setsize")).toBe("360");
    await tab.close();
  });

  it("the local AI panel with 3 clips of 3,000 characters includes the first only", async () => {
    const tab = await open("source=memory&count=3&chars=3000&ai=on&llm=needs-download");
    const cards = tab.locator(".library-card");
    await cards.first().focus();
    await tab.keyboard.press("Control+a");
    await tab.getByRole("toolbar", { name: "3 clips selected" }).waitFor();
    await tab.getByRole("button", { name: "Local AI" }).click();
    const panel = tab.getByRole("region", { name: "Local AI" });
    await expect.poll(() => panel.getAttribute("data-state")).toBe("needs-download");
    expect(await panel.locator("header strong").innerText()).toBe("Local AI · 1 of 3 source clips");
    expect(await panel.locator(".library-ai-note").innerText()).toBe(
      "Install and enable the local transform model to use multi-clip operations.",
    );
    await tab.close();

    const ready = await open("source=memory&count=3&chars=3000&ai=on&llm=ready");
    await ready.locator(".library-card").first().focus();
    await ready.keyboard.press("Control+a");
    await ready.getByRole("button", { name: "Local AI" }).click();
    const readyPanel = ready.getByRole("region", { name: "Local AI" });
    await expect.poll(() => readyPanel.getAttribute("data-state")).toBe("ready");
    expect(await readyPanel.getByRole("note").innerText()).toBe(
      "2 clips didn't fit and were left out. Results cover only the clips listed above.",
    );
    await readyPanel.getByRole("button", { name: "summarize", exact: true }).click();
    await readyPanel.getByText("Summary [SOURCE gen-000000]").waitFor();
    const [run] = (await actionsOf(ready, "transform")) as { chars: number; id: string }[];
    expect(run!.id).toBe("custom");
    expect(run!.chars).toBeLessThanOrEqual(5_500);
    expect(run!.chars).toBeGreaterThan(3_000);
    await ready.screenshot({ path: resolve(shots, "library-local-ai.png") });
    await ready.close();
  });

  it("looks right: the library, its empty states and the sync notice", async () => {
    for (const theme of ["light", "dark"]) {
      const tab = await open(`theme=${theme}&sync=offline`, {
        clips: 40,
        texts: { 1: "https://example.com/docs/getting-started", 3: "const x = 42;\nreturn x;" },
        sensitive: [2],
      });
      await tab.locator(".library-card").nth(10).waitFor();
      await tab.getByText("You're offline").waitFor();
      await tab.screenshot({ path: resolve(shots, `library-${theme}.png`) });
      await tab.close();
    }
    const cases: [string, string][] = [
      ["view=all", "empty-library"],
      ["view=pinned", "empty-pinned"],
      ["view=snippets", "empty-snippets"],
      ["view=collection", "empty-collection"],
      ["view=type:phone&paused=1", "empty-type"],
    ];
    for (const [query, kind] of cases) {
      const tab = await open(`source=memory&count=0&${query}`);
      const state = tab.locator(".kit-empty");
      await state.waitFor();
      expect(await state.getAttribute("data-empty")).toBe(kind);
      await tab.screenshot({ path: resolve(shots, `library-${kind}.png`) });
      await tab.close();
    }
  });

  it("keys on a focused card act on it", async () => {
    const tab = await open("source=memory&count=30");
    const cards = tab.locator(".library-card");
    const cases: [string, string, unknown][] = [
      ["Enter", "paste", { id: "gen-000000", plain: false }],
      ["Control+Enter", "paste", { id: "gen-000000", plain: true }],
      ["p", "pin", "gen-000000"],
      ["s", "addToStack", ["gen-000000"]],
      ["c", "copy", "gen-000000"],
      ["Control+o", "openLink", null],
    ];
    for (const [key, action, args] of cases) {
      await cards.first().focus();
      await tab.keyboard.press(key);
      const done = await actionsOf(tab, action);
      if (args === null) expect(done).toEqual([]);
      else expect(done.at(-1)).toEqual(args);
    }
    // Home, End and Page Down move the focus by the grid.
    await cards.first().focus();
    await tab.keyboard.press("End");
    const focused = () =>
      tab.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.index);
    expect(await focused()).toBe("29");
    await tab.keyboard.press("Home");
    expect(await focused()).toBe("0");
    // Ctrl+A selects every card and again clears; Escape clears a selection too.
    await tab.keyboard.press("Control+a");
    await tab.getByRole("toolbar", { name: "30 clips selected" }).waitFor();
    await tab.keyboard.press("Control+a");
    await expect.poll(() => tab.locator(".library-bulk-bar").count()).toBe(0);
    await tab.keyboard.press("x");
    await tab.getByRole("toolbar", { name: "1 clip selected" }).waitFor();
    await tab.keyboard.press("Escape");
    await expect.poll(() => tab.locator(".library-bulk-bar").count()).toBe(0);
    await tab.close();
  });

  it("in the Pinned view Alt + Arrow Up on the first card does nothing and Alt + Arrow Down moves it", async () => {
    const tab = await open("source=memory&count=30&view=pinned");
    const cards = tab.locator(".library-card");
    expect(await cards.count()).toBe(3);
    expect(
      await tab.getByText("Drag to reorder, or focus a clip and press Alt + ↑ ↓").count(),
    ).toBe(1);
    await cards.first().focus();
    await tab.keyboard.press("Alt+ArrowUp");
    expect(await actionsOf(tab, "setPinnedOrder")).toEqual([]);
    await tab.keyboard.press("Alt+ArrowDown");
    expect(await actionsOf(tab, "setPinnedOrder")).toEqual([
      ["gen-000011", "gen-000000", "gen-000022"],
    ]);
    // A card dragged onto another takes its place.
    await cards.nth(2).dragTo(cards.nth(0));
    expect((await actionsOf(tab, "setPinnedOrder")).at(-1)).toEqual([
      "gen-000022",
      "gen-000000",
      "gen-000011",
    ]);
    await tab.close();
  });

  it("choosing Today twice in the view options leaves the query as it was", async () => {
    const tab = await open("source=memory&count=10&query=alpha");
    const field = tab.getByRole("searchbox", { name: "Search clips" });
    for (const expected of ["alpha today", "alpha"]) {
      await tab.getByRole("button", { name: "View options" }).click();
      await tab.getByRole("menuitemcheckbox", { name: "Today" }).click();
      expect(await field.inputValue()).toBe(expected);
    }
    await tab.close();
  });

  it("a card's menu opened from the keyboard near the window's bottom stays inside it", async () => {
    const tab = await open("source=memory&count=12");
    const card = tab.locator(".library-card").last();
    await card.focus();
    const button = card.getByRole("button", { name: "More actions" });
    const box = (await button.boundingBox())!;
    // The window ends just under the button: the menu cannot open below it.
    await tab.setViewportSize({ width: 1100, height: Math.ceil(box.y + box.height + 12) });
    await button.focus();
    // A click the keyboard makes (the grid keeps Enter on a card for itself): detail 0.
    await button.evaluate((element: HTMLElement) => element.click());
    const menu = tab.getByRole("menu", { name: /^Actions for / });
    await menu.waitFor();
    const placed = await menu.evaluate((element) => {
      const rect = element.getBoundingClientRect();
      return { top: rect.top, bottom: rect.bottom, height: window.innerHeight };
    });
    expect(placed.top).toBeGreaterThanOrEqual(8);
    expect(placed.bottom).toBeLessThanOrEqual(placed.height - 8);
    expect(await tab.evaluate(() => document.activeElement?.textContent)).toBe("Open");
    await tab.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    expect(await button.evaluate((element) => element === document.activeElement)).toBe(true);
    await tab.close();
  });

  it("the snippets view's Folder submenu lists the folders and narrows the view to one", async () => {
    const tab = await open("source=memory&count=10&view=snippets&folders=1");
    const cards = tab.locator(".library-card");
    await expect.poll(() => cards.count()).toBe(3);
    const chooseFolder = async (name: string) => {
      await tab.getByRole("button", { name: "View options" }).click();
      const folder = tab.getByRole("menuitem", { name: "Folder" });
      expect(await folder.getAttribute("aria-haspopup")).toBe("menu");
      await folder.click();
      const submenu = tab.getByRole("menu", { name: "Folder" });
      expect(await submenu.getByRole("menuitemcheckbox").allInnerTexts()).toEqual([
        "All folders",
        "Home",
        "Work",
      ]);
      await submenu.getByRole("menuitemcheckbox", { name }).click();
    };
    // Snippets 1 and 7 are in Work, 4 in Home.
    await chooseFolder("Work");
    await expect.poll(() => cards.count()).toBe(2);
    await tab.getByRole("button", { name: "View options" }).click();
    await tab.getByRole("menuitem", { name: "Folder" }).click();
    expect(
      await tab.getByRole("menuitemcheckbox", { name: "Work" }).getAttribute("aria-checked"),
    ).toBe("true");
    await tab.keyboard.press("Escape");
    await chooseFolder("All folders");
    await expect.poll(() => cards.count()).toBe(3);
    await tab.close();
  });

  it("the bulk expiry dialog lists what two other devices do, and refuses a past time", async () => {
    const tab = await open("source=memory&count=6");
    await tab.locator(".library-card").first().focus();
    await tab.keyboard.press("x");
    await tab.keyboard.press("ArrowRight");
    await tab.keyboard.press("x");
    await tab.getByRole("button", { name: "More actions" }).last().click();
    await tab.getByRole("menuitem", { name: "Set expiry…" }).click();
    const dialog = tab.getByRole("dialog", { name: "Expire 2 clips" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "24 hours" }).hover();
    await dialog
      .getByText(
        "Your 2 other devices remove it when they next sync. That happens when they are next online, not necessarily at the moment above.",
      )
      .waitFor();
    expect(await dialog.getByRole("button", { name: "Set" }).isDisabled()).toBe(true);
    await dialog.getByLabel("Custom expiry").fill("2020-01-01T10:00");
    await dialog.getByRole("button", { name: "Set" }).click();
    await dialog.getByText("That time has already passed. Delete the clip instead.").waitFor();
    expect(await actionsOf(tab, "bulkSetExpiry")).toEqual([]);
    await dialog.getByRole("button", { name: "7 days" }).click();
    const [set] = (await actionsOf(tab, "bulkSetExpiry")) as { ids: string[]; at: string }[];
    expect(set!.ids).toEqual(["gen-000000", "gen-000001"]);
    expect(Date.parse(set!.at) - Date.now()).toBeGreaterThan(6.9 * 86_400_000);
    await expect.poll(async () => (await logged(tab)).undo).toEqual(["Expiry set"]);
    await expect.poll(() => tab.locator(".library-bulk-bar").count()).toBe(0);
    await tab.close();
  });

  it("opens a clicked card in the detail panel and closes it on a second click", async () => {
    const tab = await open("source=memory&count=5");
    const card = tab.locator(".library-card").nth(2);
    await card.click();
    const detail = tab.getByRole("complementary", { name: "Clip details: Clip 2" });
    await detail.waitFor();
    expect(await detail.locator(".library-detail-kind").innerText()).toBe("Link");
    await card.click();
    await expect.poll(() => detail.count()).toBe(0);
    await tab.close();
  });
});
