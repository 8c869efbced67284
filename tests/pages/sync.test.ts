// The Sync tab and the sync inspector in Chromium over stand-ins: local-only mode disabling the
// transports and incoming clips, a refused preference with "Try again", the banner's rules, the
// inspector's states, peer states and ages, and screenshots of the tab in both themes.
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-sync");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/screenshots");

describe("Sync tab and inspector in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("sync", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(search: string): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height: 1000 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/sync.html?${search}`);
    await tab.waitForSelector("main > *");
    expect(errors).toEqual([]);
    return tab;
  }

  const toggle = (tab: Page, name: string) => tab.getByRole("switch", { name, exact: true });
  const log = (tab: Page) => tab.evaluate(() => (window as never as { syncLog: string[] }).syncLog);

  it("local-only disables both transports and both incoming switches and offers Turn off", async () => {
    const tab = await open("localOnly=1&others=1");
    await expect
      .poll(() => tab.locator(".settings-banner").innerText())
      .toContain("Local-only mode is on");
    for (const name of [
      "Local network",
      "Over the internet",
      "Auto-copy from paired devices",
      "Download full images",
    ]) {
      expect(await toggle(tab, name).isDisabled(), name).toBe(true);
    }
    expect(await toggle(tab, "Local-only mode").isDisabled()).toBe(false);
    await tab.getByRole("button", { name: "Turn off" }).click();
    await expect.poll(() => toggle(tab, "Local network").isDisabled()).toBe(false);
    expect(await tab.locator(".settings-banner").innerText()).toContain("Syncing across 2 devices");
    await tab.close();
  });

  it.each([
    ["others=0", "No other devices yet", "Pair a device"],
    ["others=2", "Syncing across 3 devices", "Manage"],
  ])("with %s the banner reads %s", async (search, title, action) => {
    const tab = await open(search);
    expect(await tab.locator(".settings-banner").innerText()).toContain(title);
    await tab.getByRole("button", { name: action }).click();
    expect(await log(tab)).toEqual(["tab Devices"]);
    await tab.close();
  });

  it("a refused preference is put back and offers Try again", async () => {
    const tab = await open("others=1&refuse=1");
    await toggle(tab, "Local network").click();
    await expect
      .poll(() => tab.getByRole("alert").innerText())
      .toContain("The sync preference was not applied.");
    expect(await toggle(tab, "Local network").isChecked()).toBe(true);
    await tab.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => log(tab)).toHaveLength(2);
    expect(await log(tab)).toEqual([
      "preference p2pSyncEnabled=false",
      "preference p2pSyncEnabled=false",
    ]);
    await tab.close();
  });

  it.each([
    ["waiting", "Reading sync state…"],
    ["failed", "Could not read sync state: the engine stopped"],
    [
      "none",
      "No sync runtime in this window. Sync is off, local-only, or owned by another window.",
    ],
    ["empty", "Empty vector."],
  ])("the inspector reading %s says so", async (inspect, text) => {
    const tab = await open(`view=inspector&inspect=${inspect}`);
    await expect.poll(() => tab.locator(".sync-inspector").innerText()).toContain(text);
    await tab.close();
  });

  it("the inspector names each peer's state and how long ago it matched", async () => {
    const tab = await open("view=inspector&inspect=full");
    const body = tab.locator(".sync-inspector");
    await expect.poll(() => body.innerText()).toContain("Reachable peers (4)");
    const text = await body.innerText();
    for (const part of [
      "in sync",
      "catching up",
      "waiting for the peer's have",
      "59s ago",
      "2m ago",
      "3h ago",
      "2d ago",
      "Linux PC (device00000a)",
      "Prefetching images\nyes",
    ]) {
      expect(text, part).toContain(part);
    }
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`screenshots the tab in the ${theme} theme`, async () => {
      const tab = await open(`others=1&theme=${theme}`);
      expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await tab.screenshot({ path: `${shots}/sync-tab-${theme}.png`, fullPage: true });
      await tab.close();
    });
  }
});
