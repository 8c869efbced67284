// The Devices tab and the pairing screen in Chromium over stand-ins: rows, badges and their
// texts, the rename and remove dialogs, a failed attempt under a fresh code, copying, joining, the
// QR code read back by a decoder, and screenshots of both in both themes.
import { resolve } from "node:path";
import jsQR from "jsqr";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-devices");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/screenshots");

describe("Devices tab and pairing screen in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("devices", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(search = ""): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 900, height: 1000 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.goto(`${site.url}/devices.html?${search}`);
    await tab.waitForSelector("main > *");
    expect(errors).toEqual([]);
    return tab;
  }

  const log = (tab: Page) =>
    tab.evaluate(() => (window as never as { devicesLog: string[] }).devicesLog);
  const row = (tab: Page, id: string) => tab.locator(`[data-device="${id}"]`);
  const options = async (tab: Page, id: string, item: string) => {
    await row(tab, id).getByRole("button", { name: "Options" }).click();
    await tab.getByRole("menuitem", { name: item }).click();
  };

  it("lists the other devices with their names, badges, ages and backlogs", async () => {
    const tab = await open();
    await expect.poll(() => tab.locator(".device-row").count()).toBe(4);
    expect(await tab.locator("[data-device=self00000000]").count()).toBe(0);
    const cases: [string, string, string | null][] = [
      ["win000000000", "Windows PC\nWindows · online now · Up to date", null],
      ["mac000000000", "Studio\nmacOS · seen 5m ago · 3 clips behind", null],
      ["old000000000", "Old laptop\nInactive\nLinux · seen 31d ago", "Inactive"],
      ["pho000000000", "Pixel\nNeeds re-pairing\nAndroid · seen 1h 30m ago", "Needs re-pairing"],
    ];
    for (const [id, text, badge] of cases) {
      const shown = await row(tab, id).locator(".device-text").innerText();
      expect(shown.replace(/\n+/g, "\n"), id).toContain(text);
      expect(await row(tab, id).locator(".device-badge").allInnerTexts(), id).toEqual(
        badge ? [badge] : [],
      );
    }
    expect(await row(tab, "old000000000").innerText()).not.toContain("behind");
    const pixel = row(tab, "pho000000000");
    expect(await pixel.innerText()).toContain(
      "This device’s encryption key changed, so the two can no longer reach each other.",
    );
    expect(await pixel.innerText()).not.toContain("Waiting for first sync");
    expect(await row(tab, "win000000000").locator(".device-online").count()).toBe(1);
    expect(await tab.locator("main").innerText()).not.toContain("Tarno windows");
    await pixel.getByRole("button", { name: "Re-pair" }).click();
    await expect.poll(() => tab.locator(".pairing-title").innerText()).toBe("Pair your devices");
    await tab.close();
  });

  it("says when no other device is paired", async () => {
    const tab = await open("devices=none");
    expect(await tab.locator("main").innerText()).toContain(
      "No paired devices yet. Pair a phone or another computer to sync your clipboard.",
    );
    await tab.close();
  });

  it("offers Pair again only for a device that needs re-pairing", async () => {
    const tab = await open();
    await row(tab, "mac000000000").getByRole("button", { name: "Options" }).click();
    expect(await tab.getByRole("menuitem").allInnerTexts()).toEqual(["Rename…", "Remove device…"]);
    await tab.keyboard.press("Escape");
    await options(tab, "pho000000000", "Pair again");
    await expect.poll(() => tab.locator(".pairing-screen").count()).toBe(1);
    await tab.close();
  });

  it("keeps Save disabled for an empty or unchanged name and renames with a new one", async () => {
    const tab = await open();
    await options(tab, "win000000000", "Rename…");
    const dialog = tab.getByRole("dialog", { name: "Rename device" });
    const field = dialog.getByRole("textbox", { name: "Device name" });
    const save = dialog.getByRole("button", { name: "Save" });
    expect(await field.inputValue()).toBe("Windows PC");
    expect(await field.getAttribute("maxlength")).toBe("40");
    for (const text of ["Windows PC", "  Windows PC ", "   "]) {
      await field.fill(text);
      expect(await save.isDisabled(), JSON.stringify(text)).toBe(true);
    }
    await field.fill(" Office desktop ");
    await save.click();
    await expect.poll(() => log(tab)).toContain("rename win000000000 Office desktop");
    await tab.close();
  });

  it.each([
    ["", null],
    ["unpair=fail", "Device revocation failed."],
  ])("removing a device with %s shows the securing note until it ends", async (search, alert) => {
    const tab = await open(search);
    await options(tab, "mac000000000", "Remove device…");
    const dialog = tab.getByRole("dialog", { name: "Revoke “Studio”?" });
    await dialog.getByRole("button", { name: "Revoke and rotate key" }).click();
    const note = tab.locator(".devices-progress");
    await expect.poll(() => note.innerText()).toBe("Securing devices: committing (2/5)");
    expect(await log(tab)).toContain("unpair mac000000000");
    await tab.evaluate(() => (window as never as { finishUnpair: () => void }).finishUnpair());
    await expect.poll(() => note.count()).toBe(0);
    if (alert) expect(await tab.getByRole("alert").innerText()).toBe(alert);
    else expect(await tab.getByRole("alert").count()).toBe(0);
    await tab.close();
  });

  async function pairing(search = ""): Promise<Page> {
    const tab = await open(`pairing=1&${search}`);
    return tab;
  }
  const code = (tab: Page) => tab.getByTestId("pairing-code").innerText();
  const pin = (tab: Page) => tab.getByTestId("pairing-pin").innerText();

  it("a failed attempt leaves its message under a fresh code and PIN", async () => {
    const tab = await pairing();
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    expect(await pin(tab)).toBe("123 456");
    await tab.evaluate(() =>
      (window as never as { pairingReport(p: unknown): void }).pairingReport({
        phase: "failed",
        message: "This pairing code has expired. Start again on the other device.",
      }),
    );
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF02");
    expect(await pin(tab)).toBe("123 457");
    expect(await tab.getByRole("alert").innerText()).toBe(
      "This pairing code has expired. Start again on the other device.",
    );
    expect(await log(tab)).toEqual(["cancel", "start 1", "start 2"]);
    await tab.getByRole("button", { name: "‹ Devices" }).click();
    await expect.poll(() => log(tab)).toContain("cancel");
    expect((await log(tab)).filter((entry) => entry === "cancel")).toHaveLength(2);
    await tab.close();
  });

  it("walks through connecting and paired from the attempt's reports", async () => {
    const tab = await pairing("lan=1");
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    expect(await tab.locator(".pairing-screen").innerText()).toContain(
      "Tarno couldn’t reach the pairing relay, so this code only works on devices sharing this network.",
    );
    const report = (phase: string, message: string) =>
      tab.evaluate(
        ([phase, message]) =>
          (window as never as { pairingReport(p: unknown): void }).pairingReport({
            phase,
            message,
          }),
        [phase, message],
      );
    await report("connecting", "Verifying the other device…");
    await expect.poll(() => tab.locator(".pairing-title").innerText()).toBe("Pairing…");
    expect(await tab.locator(".pairing-connecting").innerText()).toContain(
      "Verifying the other device…",
    );
    await report("paired", "Office desktop is now paired.");
    await expect.poll(() => tab.locator(".pairing-done").innerText()).toContain("You're all set");
    expect(await tab.locator(".pairing-done").innerText()).toContain(
      "Office desktop is now paired.",
    );
    await tab.getByRole("button", { name: "Pair another device" }).click();
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF02");
    await tab.close();
  });

  it("shows a start failure with Try again", async () => {
    const tab = await pairing("start=fail");
    await expect
      .poll(() => tab.getByRole("alert").innerText())
      .toBe("The relay refused the invite.");
    await tab.getByRole("button", { name: "Try again" }).click();
    await expect.poll(() => log(tab)).toContain("start 2");
    await tab.close();
  });

  it.each([
    ["", "Copy code and PIN", "Copied", "copy ABCD1234EF01-123456"],
    [
      "",
      "Copy pairing link",
      "Link copied",
      "copy tarno://pair?s=ABCD1234EFGH&r=relay.example1#123456",
    ],
  ])("%s%s copies and says %s", async (search, button, after, entry) => {
    const tab = await pairing(search);
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    await tab.getByRole("button", { name: button }).click();
    await expect.poll(() => log(tab)).toContain(entry);
    expect(await tab.getByRole("button", { name: after }).count()).toBe(1);
    await tab.close();
  });

  it("a failed copy points to the QR code and the code", async () => {
    const tab = await pairing("copy=fail");
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    await tab.getByRole("button", { name: "Copy pairing link" }).click();
    await expect
      .poll(() => tab.locator(".pairing-screen").innerText())
      .toContain("Could not copy. Scan the QR code or enter the displayed code and PIN manually.");
    await tab.close();
  });

  it("joins with a code, confirms leaving the group, and shows a refused code's message", async () => {
    const tab = await pairing();
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    await tab.getByRole("button", { name: "Join with a code instead" }).click();
    const field = tab.getByPlaceholder("CODE-PIN or link");
    expect(await field.getAttribute("maxlength")).toBe("4096");
    await field.press("Enter");
    await field.fill("   ");
    await field.press("Enter");
    expect((await log(tab)).some((entry) => entry.startsWith("join"))).toBe(false);
    await field.fill("tarno://pair?s=ABCD1234EFGH#123456");
    expect(await field.getAttribute("class")).toBe("pairing-join-long");
    await field.fill("BAD");
    await tab.getByRole("button", { name: "Join", exact: true }).click();
    await expect
      .poll(() => tab.getByRole("alert").innerText())
      .toBe("That is not a Tarno pairing invite.");
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF02");

    await field.fill("GROUP");
    await field.press("Enter");
    const confirm = tab.getByRole("dialog", { name: "Leave this device's sync group?" });
    expect(await confirm.innerText()).toContain("This device is paired with Tarno windows.");
    await confirm.getByRole("button", { name: "Join anyway" }).click();
    await expect.poll(() => log(tab)).toContain("join GROUP true");
    await tab.close();
  });

  it("the QR code under its badge reads back as the link, # and the PIN", async () => {
    const tab = await pairing();
    await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
    const qr = tab.locator(".pairing-qr");
    const box = await qr.boundingBox();
    expect(box?.width).toBe(210);
    const png = (await qr.screenshot()).toString("base64");
    const pixels = await tab.evaluate(async (data) => {
      const image = new Image();
      image.src = `data:image/png;base64,${data}`;
      await image.decode();
      const canvas = document.createElement("canvas");
      canvas.width = image.width;
      canvas.height = image.height;
      const context = canvas.getContext("2d")!;
      context.drawImage(image, 0, 0);
      const read = context.getImageData(0, 0, image.width, image.height);
      return { width: read.width, height: read.height, data: Array.from(read.data) };
    }, png);
    const found = jsQR(Uint8ClampedArray.from(pixels.data), pixels.width, pixels.height);
    expect(found?.data).toBe("tarno://pair?s=ABCD1234EFGH&r=relay.example1#123456");
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`screenshots the tab and the pairing screen in the ${theme} theme`, async () => {
      const tab = await open(`theme=${theme}`);
      expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      await expect.poll(() => tab.locator(".device-row").count()).toBe(4);
      await tab.screenshot({ path: `${shots}/devices-tab-${theme}.png`, fullPage: true });
      await tab.getByRole("button", { name: "Pair a device" }).click();
      await expect.poll(() => code(tab)).toBe("ABCD 1234 EF01");
      await tab.screenshot({ path: `${shots}/devices-pairing-${theme}.png`, fullPage: true });
      await tab.close();
    });
  }
});
