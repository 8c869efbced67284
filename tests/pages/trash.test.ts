// The Trash tab in Chromium, on a page of its own with a fixed clock: day groups and badges
// under each sort, search and selection, and both questions before deleting for good, word for
// word, with what confirming and restoring then do.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-trash");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const FINAL =
  " removed for good from this computer and from every device it syncs with. This cannot be undone.";

describe("Trash view in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("trash", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(query = ""): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height: 760 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/trash.html?${query}`);
    await tab.waitForSelector(".trash-view");
    expect(errors).toEqual([]);
    return tab;
  }

  const log = (tab: Page) =>
    tab.evaluate(() => (window as never as { trashLog: string[] }).trashLog);
  const titles = (tab: Page) => tab.locator(".trash-row-title").allInnerTexts();
  const badges = (tab: Page) =>
    tab.locator(".trash-row").evaluateAll((rows) =>
      rows.map((row) => {
        const badge = row.querySelector(".trash-badge");
        const title = row.querySelector(".trash-row-title")?.textContent ?? "";
        return badge
          ? `${title}: ${badge.textContent}${badge.getAttribute("data-urgent") ? " (urgent)" : ""}`
          : title;
      }),
    );
  const buttons = (tab: Page) => tab.locator(".trash-buttons button").allInnerTexts();
  const check = (tab: Page, name: string) =>
    tab.getByRole("checkbox", { name: `Select ${name}` }).check();

  it("groups by day under the recency sort, with badges only where 3 days or fewer are left", async () => {
    const tab = await open();
    expect(await tab.locator(".trash-group-title").allTextContents()).toEqual([
      "Today",
      "Yesterday",
      "This week",
      "Earlier",
    ]);
    expect(await badges(tab)).toEqual([
      "Meeting notes",
      "Invoice 42",
      "example.com",
      "Old draft",
      "Zebra facts: 3 days left (urgent)",
      "Apple pie recipe: 1 day left (urgent)",
      "Concealed",
    ]);
    // A second line only when it says something more, never for a concealed clip.
    expect(await tab.locator(".trash-row-preview").allInnerTexts()).toEqual([
      "Agenda for Monday",
      "https://example.com/pricing",
      "First lines of a draft",
      "Stripes are unique",
      "Flour, butter, apples",
    ]);
    expect(
      await tab
        .getByRole("searchbox", { name: "Search deleted clips" })
        .getAttribute("placeholder"),
    ).toBe("Search 7 deleted clips…");
    expect(await buttons(tab)).toEqual(["Empty trash"]);
    expect(await tab.locator(".trash-select-all span").innerText()).toBe("Select all");
    await tab.screenshot({ path: resolve(shots, "trash-recent.png") });
    await tab.close();
  });

  it.each([
    [
      "expiring",
      [
        "Concealed: Deleted",
        "Apple pie recipe: 1 day left (urgent)",
        "Zebra facts: 3 days left (urgent)",
        "Old draft: 20 days left",
        "example.com: 27 days left",
        "Invoice 42: 29 days left",
        "Meeting notes: 30 days left",
      ],
    ],
    [
      "name",
      [
        "Apple pie recipe: 1 day left (urgent)",
        "Concealed: Deleted",
        "example.com: 27 days left",
        "Invoice 42: 29 days left",
        "Meeting notes: 30 days left",
        "Old draft: 20 days left",
        "Zebra facts: 3 days left (urgent)",
      ],
    ],
  ])("sorted by %s every row has its badge, without day groups", async (sort, rows) => {
    const tab = await open();
    await tab.getByRole("combobox", { name: "Sort" }).selectOption(sort);
    expect(await badges(tab)).toEqual(rows);
    expect(await tab.locator(".trash-group-title").count()).toBe(0);
    await tab.close();
  });

  it("searches titles and previews, and clears the selection when the query changes", async () => {
    const tab = await open();
    await check(tab, "Meeting notes");
    await tab.getByRole("searchbox").fill("  PRICING ");
    expect(await titles(tab)).toEqual(["example.com"]);
    expect(await tab.locator(".trash-select-all span").innerText()).toBe("Select 1 shown");
    expect(await buttons(tab)).toEqual([]);
    await tab.getByRole("searchbox").fill("zzz");
    expect(await tab.locator(".trash-empty").getAttribute("data-kind")).toBe("no-results");
    expect(await tab.locator(".trash-empty-title").innerText()).toBe("No matches for “zzz”");
    await tab.getByRole("button", { name: "Clear search" }).click();
    expect(await titles(tab)).toHaveLength(7);
    await tab.close();
  });

  it("asks before deleting one or two clips forever, word for word, and purges the selection", async () => {
    const tab = await open();
    await check(tab, "Zebra facts");
    expect(
      await tab
        .locator(".trash-select-all input")
        .evaluate((i: HTMLInputElement) => i.indeterminate),
    ).toBe(true);
    expect(await buttons(tab)).toEqual(["Cancel", "Delete forever", "Restore 1"]);
    await tab.getByRole("button", { name: "Delete forever" }).click();
    let dialog = tab.getByRole("dialog");
    expect(await dialog.getAttribute("aria-label")).toBe("Delete 1 clip forever?");
    expect(await dialog.locator(".confirm-dialog-text").innerText()).toBe(
      `The clip and its stored files are${FINAL}`,
    );
    expect(await dialog.getByRole("button").allInnerTexts()).toEqual([
      "Cancel",
      "Delete permanently",
    ]);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await check(tab, "Old draft");
    expect(await tab.locator(".trash-select-all span").innerText()).toBe("2 selected");
    await tab.getByRole("button", { name: "Delete forever" }).click();
    dialog = tab.getByRole("dialog");
    expect(await dialog.getAttribute("aria-label")).toBe("Delete 2 clips forever?");
    expect(await dialog.locator(".confirm-dialog-text").innerText()).toBe(
      `The clips and their stored files are${FINAL}`,
    );
    await tab.screenshot({ path: resolve(shots, "trash-delete-forever.png") });
    await dialog.getByRole("button", { name: "Delete permanently" }).click();
    await tab.waitForFunction(() => document.querySelectorAll(".trash-row").length === 5);
    expect(await log(tab)).toEqual(["purge e,d"]);
    expect(await buttons(tab)).toEqual(["Empty trash"]);
    await tab.close();
  });

  it("asks before emptying the trash, word for word, then shows the empty state", async () => {
    const tab = await open();
    await tab.getByRole("button", { name: "Empty trash" }).click();
    const dialog = tab.getByRole("dialog");
    expect(await dialog.getAttribute("aria-label")).toBe("Empty the trash?");
    expect(await dialog.locator(".confirm-dialog-text").innerText()).toBe(
      `Everything in the trash is${FINAL}`,
    );
    expect(await dialog.getByRole("button").allInnerTexts()).toEqual([
      "Cancel",
      "Delete permanently",
    ]);
    await dialog.getByRole("button", { name: "Delete permanently" }).click();
    await tab.waitForSelector('.trash-empty[data-kind="empty-trash"]');
    expect(await tab.locator(".trash-empty-title").innerText()).toBe("Trash is empty");
    expect(await tab.locator(".trash-empty-body").innerText()).toBe(
      "Deleted clips wait here for 30 days before they're removed for good, so you can always change your mind.",
    );
    expect(await log(tab)).toEqual(["purge a,b,c,d,e,f,g"]);
    await tab.close();
  });

  it.each([
    ["", ["Meeting notes", "Invoice 42"], "Restored 2 clips to your library"],
    ["", ["Meeting notes"], "Restored to your library"],
    ["fail=1", ["Meeting notes"], "Tarno could not restore these clips. Please try again."],
  ])("restoring (%s) %o says so", async (query, names, toast) => {
    const tab = await open(query);
    for (const name of names) await check(tab, name);
    await tab.getByRole("button", { name: `Restore ${names.length}` }).click();
    await tab.waitForFunction(
      (text) => document.getElementById("toast")?.textContent === text,
      toast,
    );
    expect(await tab.locator(".trash-row").count()).toBe(query === "" ? 7 - names.length : 7);
    await tab.close();
  });

  it("a row's own Restore brings that clip back, and it leaves the selection", async () => {
    const tab = await open();
    await check(tab, "Zebra facts");
    await check(tab, "Old draft");
    await tab.locator('.trash-row[data-id="d"]').getByRole("button", { name: "Restore" }).click();
    await tab.waitForFunction(() => document.querySelectorAll(".trash-row").length === 6);
    expect(await tab.locator(".trash-select-all span").innerText()).toBe("1 selected");
    expect(await tab.locator("#toast").innerText()).toBe("Restored to your library");
    expect(await log(tab)).toEqual(["restore d", "toast Restored to your library"]);
    await tab.close();
  });

  it("a failed purge says so and keeps the rows", async () => {
    const tab = await open("fail=1");
    await tab.getByRole("button", { name: "Empty trash" }).click();
    await tab.getByRole("dialog").getByRole("button", { name: "Delete permanently" }).click();
    await tab.waitForFunction(
      (text) => document.getElementById("toast")?.textContent === text,
      "Tarno could not permanently delete these clips. Please try again.",
    );
    expect(await tab.locator(".trash-row").count()).toBe(7);
    await tab.close();
  });
});
