// The settings view in Chromium, in the main window over the fake core with its clip store in
// memory: the switches that write two keys, the retention question, clean-up, shortcut capture
// and key names, the search opening a tab at its row, launch at login, and every tab in both
// themes with its colours from the tokens, its rows drawn and no errors.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, pageErrors, serveFixturePage, tokenColour } from "./harness";
import { callsOf, installFakeCore, type FakeCoreOptions } from "./fakeCore";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/settings-fixture");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const NOT_AVAILABLE = "This part of Settings is not available in this build yet.";

/** The rows each tab must draw, by their `data-setting-label`; null for a tab still waiting. */
const TAB_ROWS: Record<string, string[] | null> = {
  General: ["Launch at login", "Tarno updates", "Low power mode", "Pause below"],
  Capture: [
    "Pause capture",
    "Capture images",
    "Link previews",
    "Capture files",
    "Duplicate copies",
    "Ignored apps and patterns",
  ],
  "Paste strip": ["Open the strip focused"],
  Shortcuts: ["Keyboard shortcuts", "Summon paste strip", "Start sequential paste"],
  "History & storage": ["Keep history", "Storage usage", "Clear all clips", "Factory reset…"],
  Trash: ["Deleted clips"],
  Devices: ["Paired devices"],
  Sync: ["Local network", "Over the internet", "Local-only mode", "Download full images"],
  "File transfers": null,
  Backup: [
    "Back up images",
    "Export history…",
    "Import backup…",
    "Back up to Google Drive",
    "Manage Google Drive backups",
    "Show recovery key…",
    "Use a recovery key…",
  ],
  "Privacy & security": [
    "Conceal secrets by default",
    "Ask for your password before revealing secrets",
    "Search inside clip text",
  ],
  "On-device AI": [
    "Smarter search",
    "Search by meaning",
    "Text in images",
    "Clip labels",
    "Smart paste",
    "AI transforms",
  ],
  MCP: ["Let AI agents use Tarno"],
  Appearance: ["Theme", "Alerts", "Top-of-screen alerts", "Alert position"],
  Support: [
    "Community",
    "Help & FAQ",
    "Contact support",
    "Privacy policy",
    "Terms & Conditions",
    "Tarno website",
    "Download app logs",
  ],
};

describe("settings view in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("settings", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(
    options: Partial<FakeCoreOptions> = {},
    search = "",
    theme = "light",
  ): Promise<{ tab: Page; errors: string[] }> {
    const tab = await browser.newPage({ viewport: { width: 1060, height: 760 } });
    const errors = pageErrors(tab);
    await installFakeCore(tab, { clips: 3, label: "main", ...options });
    await tab.goto(`${site.url}/settings.html?theme=${theme}${search}`);
    await tab.getByTestId("status-bar").waitFor();
    await tab.waitForFunction(() => (window as never as { settingsReady: boolean }).settingsReady);
    await tab.getByRole("button", { name: "Settings", exact: true }).click();
    await tab.getByRole("navigation", { name: "Settings sections" }).waitFor();
    return { tab, errors };
  }

  const record = (tab: Page) =>
    tab.evaluate(() =>
      (window as never as { settingsRecord(): Record<string, unknown> }).settingsRecord(),
    );
  const setSetting = (tab: Page, key: string, value: unknown) =>
    tab.evaluate(
      ([k, v]) =>
        (window as never as { setSetting(key: string, value: unknown): Promise<void> }).setSetting(
          k as string,
          v,
        ),
      [key, value] as const,
    );
  const showTab = async (tab: Page, name: string) => {
    await tab
      .getByRole("navigation", { name: "Settings sections" })
      .getByRole("button", { name, exact: true })
      .click();
    await tab.locator(`[data-settings-tab="${name}"]`).waitFor();
  };
  const toggle = (tab: Page, label: string) =>
    tab.getByRole("switch", { name: label, exact: true });
  const picked = async (tab: Page, keys: string[]) => {
    const all = await record(tab);
    return Object.fromEntries(keys.map((key) => [key, all[key]]));
  };

  it("Low power mode off writes 0 and false, on again 20 and true", async () => {
    const { tab } = await open();
    const power = toggle(tab, "Low power mode");
    expect(await power.getAttribute("aria-checked")).toBe("true");
    await power.click();
    const keys = ["aiMinimumBatteryPercent", "aiPauseOnThermalPressure"];
    await expect
      .poll(() => picked(tab, keys))
      .toEqual({
        aiMinimumBatteryPercent: 0,
        aiPauseOnThermalPressure: false,
      });
    expect(await tab.locator('[data-setting-label="Pause below"]').count()).toBe(0);
    await power.click();
    await expect
      .poll(() => picked(tab, keys))
      .toEqual({
        aiMinimumBatteryPercent: 20,
        aiPauseOnThermalPressure: true,
      });
    await tab.getByRole("combobox", { name: "Pause below" }).selectOption("50");
    await expect.poll(async () => (await record(tab)).aiMinimumBatteryPercent).toBe(50);
    await tab.close();
  });

  it.each([["richLinkPreviews"], ["aiLinkMetadataEnabled"]])(
    '"Link previews" is off while %s is off, and turning it on sets both',
    async (key) => {
      const { tab } = await open();
      await showTab(tab, "Capture");
      const previews = toggle(tab, "Link previews");
      expect(await previews.getAttribute("aria-checked")).toBe("true");
      await setSetting(tab, key, false);
      await expect.poll(() => previews.getAttribute("aria-checked")).toBe("false");
      await previews.click();
      await expect
        .poll(() => picked(tab, ["richLinkPreviews", "aiLinkMetadataEnabled"]))
        .toEqual({ richLinkPreviews: true, aiLinkMetadataEnabled: true });
      expect(await previews.getAttribute("aria-checked")).toBe("true");
      await tab.close();
    },
  );

  it('"30 days" with 1,234 older clips asks first; "Forever" never asks', async () => {
    const { tab } = await open({}, "&older=1234");
    await showTab(tab, "History & storage");
    const keep = tab.getByRole("combobox", { name: "Keep history" });
    await keep.selectOption({ label: "30 days" });
    const dialog = tab.getByRole("dialog", { name: "Delete 1,234 clips older than 30 days?" });
    await dialog.waitFor();
    expect(await dialog.locator(".confirm-dialog-text").innerText()).toBe(
      "Older clips are deleted from this computer for good, without going to Trash, and choosing a longer time later does not bring them back. Pinned clips are kept, and your other devices keep their own history.",
    );
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached" });
    expect((await record(tab)).retentionDays ?? 90).toBe(90);
    expect(await keep.inputValue()).toBe("90");

    await keep.selectOption({ label: "Forever" });
    await expect.poll(async () => (await record(tab)).retentionDays).toBe(0);
    expect(await tab.getByRole("dialog").count()).toBe(0);

    await keep.selectOption({ label: "30 days" });
    await dialog.getByRole("button", { name: "Delete older clips" }).click();
    await expect.poll(async () => (await record(tab)).retentionDays).toBe(30);
    // A stored value that is not a choice reads as its days.
    await setSetting(tab, "retentionDays", 14);
    await expect.poll(() => keep.locator("option:checked").innerText()).toBe("14 days");
    await tab.close();
  });

  it("the capture card pauses for 15, 60 or 240 minutes or until resumed, and resumes", async () => {
    const { tab } = await open({ keepsCapturePause: true });
    await showTab(tab, "Capture");
    const card = tab.locator('[data-setting-label="Pause capture"]');
    const expected: unknown[] = [];
    for (const [button, minutes, detail] of [
      ["15 min", 15, "Resuming in 15m. No new clips are saved until then."],
      ["1 hour", 60, "Resuming in 60m. No new clips are saved until then."],
      ["4 hours", 240, "Resuming in 240m. No new clips are saved until then."],
      ["Until I resume", null, "Paused until you resume. No new clips are saved."],
    ] as const) {
      await card.getByRole("button", { name: button }).click();
      expected.push({ paused: true, minutes });
      await expect.poll(() => card.locator(".settings-banner-detail").innerText()).toBe(detail);
      expect(await card.locator(".settings-banner-title").innerText()).toBe("Capture paused");
      await card.getByRole("button", { name: "Resume now" }).click();
      expected.push({ paused: false, minutes: null });
      await card.getByText("Nothing copied since Tarno started.").waitFor();
    }
    expect(await callsOf(tab, "set_capture_paused")).toEqual(expected);
    await tab.close();
  });

  it('clean-up with nothing to remove says "Nothing needed cleaning up."', async () => {
    const { tab } = await open();
    await showTab(tab, "History & storage");
    const usage = tab.locator('[data-setting-label="Storage usage"]');
    await expect
      .poll(() => usage.locator(".settings-row-detail").innerText())
      .toMatch(/ MB across /);
    await tab.getByRole("button", { name: "Clean up safely" }).click();
    await usage.getByText("Nothing needed cleaning up.").waitFor();
    await expect
      .poll(() => usage.locator(".settings-row-detail").innerText())
      .toMatch(/^\d+\.\d MB after cleanup/);
    await tab.close();
  });

  it("a shortcut capture suspends the global shortcuts until it ends", async () => {
    const { tab } = await open();
    await showTab(tab, "Shortcuts");
    await tab.getByRole("button", { name: "Change the shortcut for Summon paste strip" }).click();
    await tab
      .getByRole("button", { name: "Press the new shortcut for Summon paste strip" })
      .waitFor();
    await expect
      .poll(() => callsOf(tab, "set_global_hotkeys_suspended"))
      .toEqual([{ suspended: true }]);
    await tab.keyboard.press("Escape");
    await expect
      .poll(() => callsOf(tab, "set_global_hotkeys_suspended"))
      .toEqual([{ suspended: true }, { suspended: false }]);
    await tab.close();
  });

  it('shows "CmdOrCtrl+Alt+V" as Ctrl+Alt+V and "Meta+V" as Super+V', async () => {
    const { tab } = await open();
    await showTab(tab, "Shortcuts");
    const chord = (label: string) =>
      tab.locator(`[data-setting-label="${label}"] .shortcut-chord`).getAttribute("aria-label");
    await expect.poll(() => chord("Summon paste strip")).toBe("Ctrl+Alt+V");
    await setSetting(tab, "pastePlainHotkey", "Meta+V");
    await expect.poll(() => chord("Paste latest as plain text")).toBe("Super+V");
    await tab.close();
  });

  it('searching "launch" opens General with "Launch at login" highlighted', async () => {
    const { tab } = await open();
    await showTab(tab, "Support");
    const field = tab.getByRole("combobox", { name: "Search settings" });
    await field.fill("launch");
    const first = tab
      .getByRole("listbox", { name: "Matching settings" })
      .getByRole("option")
      .first();
    expect(await first.locator(".settings-search-label").innerText()).toBe("Launch at login");
    await field.press("Enter");
    await tab.locator('[data-settings-tab="General"]').waitFor();
    const row = tab.locator('[data-setting-label="Launch at login"]');
    await expect.poll(() => row.getAttribute("class")).toContain("settings-row-found");
    expect(await tab.locator(".settings-row-found").count()).toBe(1);
    expect(
      await tab.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? null),
    ).toBe("Launch at login");
    expect(await field.inputValue()).toBe("");
    await tab.close();
  });

  it("the setup list's pairing opens the Devices tab on its pairing screen, once", async () => {
    const { tab } = await open();
    await tab.getByRole("button", { name: "Set up Device pairing" }).click();
    const panel = tab.locator('[data-settings-tab="Devices"]');
    await panel.getByRole("heading", { name: "Pair your devices" }).waitFor();
    await tab.getByRole("button", { name: "General", exact: true }).click();
    await tab.getByRole("button", { name: "Devices", exact: true }).click();
    await panel.getByRole("button", { name: "Pair a device" }).waitFor();
    expect(await panel.getByRole("heading", { name: "Pair your devices" }).count()).toBe(0);
    await tab.close();
  });

  it("a setting found by a word of its tab opens that tab", async () => {
    const { tab } = await open();
    const field = tab.getByRole("combobox", { name: "Search settings" });
    await field.fill("unpair");
    await field.press("Enter");
    const panel = tab.locator('[data-settings-tab="Devices"]');
    await panel.getByRole("button", { name: "Pair a device" }).waitFor();
    expect(await panel.locator(".settings-tab-description").innerText()).toBe(
      "Phones and computers that share your clipboard with this one.",
    );
    await tab.close();
  });

  it.each([
    [true, null],
    [false, "Tarno could not turn on launch at login."],
  ])(
    "launch at login stores the choice, asks the core, and shows a refusal (core answers %s)",
    async (answer, refusal) => {
      const { tab } = await open({ autostartAnswer: answer });
      const launch = toggle(tab, "Launch at login");
      expect(await launch.getAttribute("aria-checked")).toBe("false");
      await launch.click();
      await expect.poll(() => callsOf(tab, "set_autostart")).toEqual([{ enabled: true }]);
      expect(await tab.evaluate(() => localStorage.getItem("tarno.autostart.requested"))).toBe(
        "true",
      );
      await expect.poll(() => launch.getAttribute("aria-checked")).toBe(String(answer));
      const message = tab.locator('[data-setting-label="Launch at login"] .settings-row-message');
      if (refusal) await expect.poll(() => message.innerText()).toBe(refusal);
      else expect(await message.count()).toBe(0);
      await tab.close();
    },
  );

  it("turns the On-device AI features on and off over the settings record", async () => {
    const { tab, errors } = await open();
    await showTab(tab, "On-device AI");
    const keys: Record<string, string> = {
      "Smarter search": "aiEnrichmentEnabled",
      "Search by meaning": "aiEmbeddingsEnabled",
      "Text in images": "aiOcrEnabled",
      "Clip labels": "aiClassificationEnabled",
      "Smart paste": "smartPasteEnabled",
      "AI transforms": "aiTransformsEnabled",
    };
    expect(await toggle(tab, "AI transforms").getAttribute("aria-checked")).toBe("false");
    for (const label of Object.keys(keys)) await toggle(tab, label).click();
    await expect
      .poll(() => picked(tab, Object.values(keys)))
      .toEqual({
        aiEnrichmentEnabled: false,
        aiEmbeddingsEnabled: false,
        aiOcrEnabled: false,
        aiClassificationEnabled: false,
        smartPasteEnabled: false,
        aiTransformsEnabled: true,
      });
    // The models view follows the switches.
    await tab.getByRole("region", { name: "Local transform model" }).waitFor();
    expect(errors).toEqual([]);
    await tab.close();
  });

  it.each(["light", "dark"] as const)("draws every tab in the %s theme", async (theme) => {
    const { tab, errors } = await open({}, "", theme);
    const colour = (selector: string, property: "color" | "backgroundColor") =>
      tab
        .locator(selector)
        .first()
        .evaluate((el, p) => getComputedStyle(el)[p], property);
    for (const [name, rows] of Object.entries(TAB_ROWS)) {
      await showTab(tab, name);
      const panel = `[data-settings-tab="${name}"]`;
      expect(await colour(`${panel} .settings-panel-title`, "color")).toBe(
        tokenColour("--text-strong", theme),
      );
      expect(await colour(`${panel} .settings-tab-description`, "color")).toBe(
        tokenColour("--text-muted", theme),
      );
      if (rows) {
        for (const label of rows) {
          await tab.locator(`${panel} [data-setting-label="${label}"]`).first().waitFor();
        }
        if (name !== "Trash" && name !== "Support") {
          expect(await colour(`${panel} .settings-group`, "backgroundColor")).toBe(
            tokenColour("--surface", theme),
          );
        }
      } else {
        expect(await tab.locator(`${panel} .settings-unavailable`).innerText()).toBe(NOT_AVAILABLE);
      }
      const file = name.toLowerCase().replace(/[^a-z]+/g, "-");
      await tab.screenshot({ path: resolve(shots, `settings-${file}-${theme}.png`) });
    }
    expect(errors).toEqual([]);
    await tab.close();
  });
});
