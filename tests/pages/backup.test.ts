// The Backup tab in Chromium over stand-in services: the summaries of an export and an import,
// cancelling a running import with Escape, choosing one file twice, and one operation at a time.
import { mkdirSync, writeFileSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-backup");
const files = resolve(import.meta.dirname, "../../build/test-artifacts/backup-files");
mkdirSync(files, { recursive: true });
const picked = resolve(files, "old.tarno");
writeFileSync(picked, "TARNOARC");

describe("Backup tab in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("backup", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height: 900 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/backup.html`);
    await tab.waitForSelector(".backup-tab");
    expect(errors).toEqual([]);
    return tab;
  }

  const log = (tab: Page) =>
    tab.evaluate(() => (window as never as { backupLog: string[] }).backupLog);
  const release = (tab: Page, name: string) =>
    tab.evaluate((n) => (window as never as { release(n: string): void }).release(n), name);
  const status = (tab: Page) => tab.locator(".backup-tab > [role=status]");
  const importDialog = (tab: Page) => tab.getByRole("dialog", { name: "Import this backup?" });

  it("reveals an exported file and sums it up", async () => {
    const tab = await open();
    await tab.getByRole("button", { name: "Export", exact: true }).click();
    await expect
      .poll(() => status(tab).innerText())
      .toBe("Saved tarno-backup-2026-05-13-12-00-00.tarno to Downloads. 1 clip (1 KB).");
    expect(await log(tab)).toEqual([
      "export",
      "reveal /home/user/Downloads/tarno-backup-2026-05-13-12-00-00.tarno",
    ]);
    await tab.close();
  });

  it("merges a chosen file and reports what was imported and skipped", async () => {
    const tab = await open();
    await tab.setInputFiles("input[type=file]", picked);
    await expect.poll(() => importDialog(tab).isVisible()).toBe(true);
    expect(await importDialog(tab).innerText()).toContain(
      "It contains 2 clips. Merge keeps everything you have now and adds what's missing.",
    );
    await tab.getByRole("button", { name: "Merge into library" }).click();
    await expect
      .poll(() => tab.getByRole("button", { name: "Importing…" }).isDisabled())
      .toBe(true);
    await release(tab, "import");
    await expect
      .poll(() => status(tab).innerText())
      .toBe("Imported 1 clip; skipped 1 already here, deleted, or secret.");
    expect(await importDialog(tab).count()).toBe(0);
    await tab.close();
  });

  it("cancels a running replace with Escape and shows nothing", async () => {
    const tab = await open();
    await tab.setInputFiles("input[type=file]", picked);
    await tab.getByRole("button", { name: "Replace everything" }).click();
    await expect.poll(() => log(tab)).toContain("import replace");
    await tab.keyboard.press("Escape");
    await expect.poll(() => importDialog(tab).count()).toBe(0);
    expect(await log(tab)).toContain("import cancelled");
    expect(await tab.locator(".backup-tab [role=alert], .backup-tab > [role=status]").count()).toBe(
      0,
    );
    await tab.close();
  });

  it("opens the import dialog each time the same file is chosen", async () => {
    const tab = await open();
    for (let round = 0; round < 2; round++) {
      await tab.setInputFiles("input[type=file]", picked);
      await expect.poll(() => importDialog(tab).isVisible()).toBe(true);
      await importDialog(tab).getByRole("button", { name: "Cancel" }).click();
      await expect.poll(() => importDialog(tab).count()).toBe(0);
    }
    expect(await log(tab)).toEqual(["open old.tarno", "discard", "open old.tarno", "discard"]);
    await tab.close();
  });

  it("starts no export while a Drive listing runs", async () => {
    const tab = await open();
    await tab.getByRole("button", { name: "Choose backup" }).click();
    await expect.poll(() => log(tab)).toEqual(["list"]);
    // Not connected yet, so the listing's button offers to cancel the sign-in.
    expect(await tab.getByRole("button", { name: "Cancel sign-in" }).isEnabled()).toBe(true);
    const exportButton = tab.getByRole("button", { name: "Export", exact: true });
    expect(await exportButton.isDisabled()).toBe(true);
    await exportButton.dispatchEvent("click");
    await release(tab, "list");
    await expect
      .poll(() => status(tab).innerText())
      .toBe("No backups from a computer were found in Google Drive.");
    expect(await log(tab)).toEqual(["list"]);
    await tab.close();
  });
});
