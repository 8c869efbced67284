// The transfer views in Chromium over the real transfer manager and a stand-in shell that answers
// the transfer commands and delivers the core's "transfer://event" and the shell's file drops:
// tiles near and far, drops, a folder refused, offers from known and removed devices, a busy
// peer, the local-only notice, the File transfers tab, and screenshots in both themes.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-transfers");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("transfer views in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("transfers", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(query: string, scale = 1, theme = "light"): Promise<Page> {
    const tab = await browser.newPage({
      viewport: { width: 900, height: 760 },
      deviceScaleFactor: scale,
    });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/transfers.html?${query}&theme=${theme}`);
    await tab.waitForSelector("#badge");
    expect(errors).toEqual([]);
    return tab;
  }

  const log = (tab: Page) =>
    tab.evaluate(() => (window as never as { transferLog: string[] }).transferLog);
  const deliver = (tab: Page, event: string, payload: unknown) =>
    tab.evaluate(
      ([e, p]) =>
        (window as never as { deliver(e: string, p: unknown): void }).deliver(e as string, p),
      [event, payload] as const,
    );
  const tile = (tab: Page, name: string) =>
    tab.locator(".transfer-tile", { has: tab.locator(".transfer-tile-name", { hasText: name }) });
  const status = (tab: Page) => tab.locator(".transfers-status");
  /** The centre of an element in device pixels, as the shell reports a drop. */
  async function devicePoint(tab: Page, selector: string, scale: number) {
    const box = (await tab.locator(selector).first().boundingBox())!;
    return { x: (box.x + box.width / 2) * scale, y: (box.y + box.height / 2) * scale };
  }

  it("shows nearby and distant devices, the distant one disabled", async () => {
    const tab = await open("near=dev-a");
    await expect
      .poll(() => tile(tab, "Ann’s laptop").locator(".transfer-tile-status").innerText())
      .toBe("Nearby");
    const far = tile(tab, "Ben’s phone");
    expect(await far.locator(".transfer-tile-status").innerText()).toBe("Not nearby");
    expect(await far.isDisabled()).toBe(true);
    expect(await far.getAttribute("title")).toBe(
      "Open Tarno on Ben’s phone, on the same Wi-Fi as this device",
    );
    expect(await far.getAttribute("data-transfer-target")).toBeNull();
    expect(await tile(tab, "Ann’s laptop").getAttribute("data-transfer-target")).toBe("dev-a");
    expect(await tab.locator(".transfer-tile", { hasText: "Old tablet" }).count()).toBe(0);
    expect(await status(tab).innerText()).toBe(
      "Click Ann’s laptop to choose files, or drop files anywhere here to send them to it.",
    );
    // Nothing sent or received yet, with a paired device.
    expect(await tab.getByText("No transfers yet").isVisible()).toBe(true);
    await tile(tab, "Ann’s laptop").click();
    await expect.poll(() => log(tab)).toContain("send dev-a /home/ann/picked.txt");
    await tab.close();
  });

  it("sends a drop anywhere to the one nearby device, in device pixels", async () => {
    const scale = 2;
    const tab = await open("near=dev-a", scale);
    await expect.poll(() => tile(tab, "Ann’s laptop").isEnabled()).toBe(true);
    const overFar = await devicePoint(tab, ".transfer-tile:has-text('Ben’s phone')", scale);
    await deliver(tab, "tarno://file-drop", { type: "enter", paths: [], ...overFar });
    await expect.poll(() => status(tab).innerText()).toBe("Drop to send to Ann’s laptop.");
    expect(await tile(tab, "Ann’s laptop").locator(".transfer-tile-status").innerText()).toBe(
      "Drop to send",
    );
    const heading = await devicePoint(tab, ".transfers-heading", scale);
    await deliver(tab, "tarno://file-drop", {
      type: "drop",
      paths: ["/home/ann/a.txt", "/home/ann/b.txt"],
      ...heading,
    });
    await expect.poll(() => log(tab)).toContain("send dev-a /home/ann/a.txt,/home/ann/b.txt");
    await expect.poll(() => tab.locator("#badge").innerText()).toBe("1");
    expect(await tab.locator("#badge").getAttribute("title")).toBe("Send files (1 in progress)");
    expect(await tab.locator(".transfer-row").innerText()).toContain("a.txt and 1 more");
    await tab.close();
  });

  it("marks the tile under the pointer and tells where to drop when none is chosen", async () => {
    const tab = await open("near=dev-a,dev-b");
    await expect.poll(() => tile(tab, "Ben’s phone").isEnabled()).toBe(true);
    const overBen = await devicePoint(tab, ".transfer-tile:has-text('Ben’s phone')", 1);
    await deliver(tab, "tarno://file-drop", { type: "over", paths: [], ...overBen });
    await expect.poll(() => status(tab).innerText()).toBe("Drop to send to Ben’s phone.");
    await deliver(tab, "tarno://file-drop", { type: "leave", paths: [], x: 0, y: 0 });
    await expect
      .poll(() => status(tab).innerText())
      .toBe("Click a device to choose files, or drop files onto it.");
    const heading = await devicePoint(tab, ".transfers-heading", 1);
    await deliver(tab, "tarno://file-drop", { type: "drop", paths: ["/x"], ...heading });
    await expect
      .poll(() => tab.getByRole("alert").innerText())
      .toContain("Drop the files onto the device to send them to.");
    expect(await log(tab)).toEqual([]);
    await tab.close();
  });

  it("refuses a dropped folder with its reason", async () => {
    const tab = await open("near=dev-a");
    await expect.poll(() => tile(tab, "Ann’s laptop").isEnabled()).toBe(true);
    await deliver(tab, "tarno://file-drop", {
      type: "drop",
      paths: ["/home/ann/Pictures/"],
      x: 10,
      y: 10,
    });
    await expect
      .poll(() => tab.getByRole("alert").innerText())
      .toContain("Folders can’t be sent yet. Choose the files inside instead.");
    expect(await log(tab)).toEqual([]);
    await tab.getByRole("button", { name: "Dismiss" }).click();
    expect(await tab.getByRole("alert").count()).toBe(0);
    await tab.close();
  });

  it("asks about an offer from a removed device without the checkbox", async () => {
    const tab = await open("near=dev-a");
    await deliver(tab, "transfer://event", {
      type: "offer",
      id: "t-gone",
      peerId: "dev-gone",
      files: [{ name: "notes.pdf", size: 1500 }],
      totalBytes: 1500,
    });
    const dialog = tab.getByRole("dialog", {
      name: "One of your devices wants to send you a file",
    });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await dialog.innerText()).toContain(
      "1.5 KB, over this Wi-Fi. Saved to Downloads, not to your clips.",
    );
    expect(await dialog.getByRole("checkbox").count()).toBe(0);
    await dialog.getByRole("button", { name: "Decline" }).click();
    await expect.poll(() => log(tab)).toEqual(["decline t-gone"]);
    expect(await dialog.count()).toBe(0);
    await tab.close();
  });

  it("adds the sender to the trusted devices when Always accept is ticked", async () => {
    const tab = await open("near=dev-a&saveDir=/home/ann/Inbox");
    await deliver(tab, "transfer://event", {
      type: "offer",
      id: "t-1",
      peerId: "dev-a",
      files: [1, 2, 3, 4, 5, 6].map((n) => ({ name: `photo${n}.jpg`, size: 1000 })),
      totalBytes: 6000,
    });
    const dialog = tab.getByRole("dialog", { name: "Ann’s laptop wants to send you 6 files" });
    await expect.poll(() => dialog.isVisible()).toBe(true);
    expect(await dialog.innerText()).toContain("Saved to Inbox, not to your clips.");
    expect(await dialog.innerText()).toContain("and 2 more");
    // The last button has the focus, and a click outside leaves the question open.
    expect(await tab.evaluate(() => document.activeElement?.textContent)).toBe("Accept");
    await tab.mouse.click(5, 5);
    expect(await dialog.isVisible()).toBe(true);
    await dialog.getByRole("checkbox", { name: "Always accept files from Ann’s laptop" }).check();
    expect(await dialog.innerText()).toContain("· undo in Settings › File transfers");
    await dialog.getByRole("button", { name: "Accept" }).click();
    await expect
      .poll(() => log(tab))
      .toEqual(['setting transferAutoAccept=["dev-a"]', "accept t-1"]);
    expect(await dialog.count()).toBe(0);
    // The next offer from it is taken without asking.
    await deliver(tab, "transfer://event", {
      type: "offer",
      id: "t-2",
      peerId: "dev-a",
      files: [{ name: "more.jpg", size: 5 }],
      totalBytes: 5,
    });
    await expect.poll(() => log(tab)).toContain("accept t-2");
    expect(await tab.getByRole("dialog").count()).toBe(0);
    await tab.close();
  });

  it("shows a busy decline with its badge and sentence", async () => {
    const tab = await open("near=dev-a");
    await tile(tab, "Ann’s laptop").click();
    await expect.poll(() => tab.locator(".transfer-row").count()).toBe(1);
    const id = await tab.locator(".transfer-row").getAttribute("data-transfer-id");
    await deliver(tab, "transfer://event", {
      type: "state",
      id,
      direction: "out",
      peerId: "dev-a",
      state: "declined",
      error: "busy",
    });
    const row = tab.locator(".transfer-row");
    await expect.poll(() => row.locator(".transfer-row-badge").innerText()).toBe("Busy");
    expect(await row.locator(".transfer-row-subtitle").innerText()).toContain(
      "Ann’s laptop is busy with other transfers",
    );
    // Retry sends the same file again under a new id, in place of the old record.
    await row.getByRole("button", { name: "Retry" }).click();
    await expect
      .poll(() => log(tab))
      .toEqual([
        "send dev-a /home/ann/picked.txt",
        `send dev-a /home/ann/picked.txt resumes ${id}`,
      ]);
    await expect.poll(() => row.getAttribute("data-transfer-id")).not.toBe(id);
    expect(await row.count()).toBe(1);
    await tab.close();
  });

  it("says why nothing can be sent in local-only mode", async () => {
    const tab = await open("near=dev-a&local=on&sync=off");
    const notice = tab.locator(".transfers-notice");
    await expect
      .poll(() => notice.innerText())
      .toContain(
        "Local-only mode is on, so this computer can’t send or receive files. Files only ever travel over the local network.",
      );
    await notice.getByRole("button", { name: "Sync settings…" }).click();
    expect(await log(tab)).toEqual(["sync settings"]);
    const off = await open("sync=off");
    await expect
      .poll(() => off.locator(".transfers-notice").innerText())
      .toContain("Local network sync is off, so this computer");
    expect(await status(off).innerText()).toBe("Turn on local network sync to find your devices.");
    await off.close();
    await tab.close();
  });

  it("sets the folder and the trusted devices in the File transfers tab", async () => {
    const tab = await open("view=settings");
    const row = tab.locator('[data-setting-label="Save received files to"]');
    await expect.poll(() => row.innerText()).toContain("/home/ann/Downloads");
    expect(await tab.getByRole("button", { name: "Use Downloads" }).count()).toBe(0);
    await tab.getByRole("button", { name: "Change…" }).click();
    await expect.poll(() => row.innerText()).toContain("/home/ann/Inbox");
    await tab.getByRole("button", { name: "Use Downloads" }).click();
    await expect.poll(() => row.innerText()).toContain("/home/ann/Downloads");
    const ann = tab.locator('[data-setting-label="Ann’s laptop"]');
    expect(await ann.innerText()).toContain("Asks you first");
    await ann.getByRole("switch").click();
    await expect.poll(() => ann.innerText()).toContain("Its files are saved without asking");
    expect(await tab.locator('[data-setting-label="Old tablet"]').count()).toBe(0);
    expect(await tab.getByText("Nothing sent or received yet.").isVisible()).toBe(true);
    expect(await log(tab)).toEqual([
      'setting transferSaveDir="/home/ann/Inbox"',
      "setting transferSaveDir=null",
      'setting transferAutoAccept=["dev-a"]',
    ]);
    const none = await open("view=settings&devices=none");
    expect(await none.getByText("No paired devices yet").isVisible()).toBe(true);
    await none.getByRole("button", { name: "Pair a device" }).click();
    expect(await log(none)).toEqual(["pair"]);
    await none.close();
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`screenshots in the ${theme} theme`, async () => {
      const tab = await open("near=dev-a", 1, theme);
      expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await tile(tab, "Ann’s laptop").click();
      await expect.poll(() => tab.locator(".transfer-row").count()).toBe(1);
      const id = await tab.locator(".transfer-row").getAttribute("data-transfer-id");
      await deliver(tab, "transfer://event", {
        type: "progress",
        id,
        bytes: 400,
        totalBytes: 1234,
        fileIndex: 0,
      });
      await deliver(tab, "transfer://event", {
        type: "state",
        id: "t-old",
        direction: "in",
        peerId: "dev-b",
        state: "transferring",
      });
      await deliver(tab, "transfer://event", {
        type: "state",
        id: "t-old",
        direction: "in",
        peerId: "dev-b",
        state: "failed",
        error: "blocked",
      });
      await expect.poll(() => tab.locator(".transfer-row").count()).toBe(2);
      await tab.screenshot({ path: `${shots}/transfers-page-${theme}.png`, fullPage: true });
      await deliver(tab, "transfer://event", {
        type: "offer",
        id: "t-offer",
        peerId: "dev-a",
        files: [{ name: "trip.mov", size: 48_000_000, type: "video/quicktime" }],
        totalBytes: 48_000_000,
      });
      await tab.getByRole("dialog").waitFor();
      await tab.screenshot({ path: `${shots}/transfers-offer-${theme}.png` });
      await tab.close();
      const settings = await open("view=settings", 1, theme);
      await settings.locator('[data-setting-label="Ann’s laptop"]').waitFor();
      await settings.screenshot({
        path: `${shots}/transfers-settings-${theme}.png`,
        fullPage: true,
      });
      await settings.close();
    });
  }
});
