// The clip detail panel in Chromium over a seeded clip store in memory and the fake core: size
// limits, Escape and the type menu, committing before a type change, link and calendar actions,
// placeholder completion, suggestions, Convert's replace, expiry chips, relinking, the secret
// reveal and code tools without a language.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, serveFixturePage } from "./harness";
import { installFakeCore } from "./fakeCore";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/detail-fixture");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

type DetailPage = {
  detailLog: unknown[];
  detailReady?: boolean;
  detailOpen(name: string, overrides?: Record<string, unknown>): void;
  detailBody(name: string): Promise<string>;
};

describe("clip detail panel in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };
  let tab: Page;

  beforeAll(async () => {
    site = await serveFixturePage("detail", out);
    browser = await launchChromium();
    tab = await browser.newPage({ viewport: { width: 900, height: 800 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await installFakeCore(tab, { clips: 0, label: "main" });
    await tab.goto(`${site.url}/detail.html`);
    await tab.waitForFunction(() => (window as unknown as DetailPage).detailReady === true);
    expect(errors).toEqual([]);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  const panel = () => tab.locator("aside.clip-detail");
  const log = () => tab.evaluate(() => (window as unknown as DetailPage).detailLog.slice());
  const clearLog = () =>
    tab.evaluate(() => void ((window as unknown as DetailPage).detailLog.length = 0));
  const body = (name: string) =>
    tab.evaluate((n) => (window as unknown as DetailPage).detailBody(n), name);

  async function open(name: string, overrides: Record<string, unknown> = {}): Promise<Locator> {
    await tab.evaluate(() => (window as unknown as DetailPage).detailOpen("none"));
    await tab.getByTestId("empty").waitFor({ state: "attached" });
    await clearLog();
    await tab.evaluate(
      ([n, o]) =>
        (window as unknown as DetailPage).detailOpen(n as string, o as Record<string, unknown>),
      [name, overrides] as const,
    );
    await panel().waitFor();
    return panel();
  }

  async function section(detail: Locator, title: string): Promise<Locator> {
    const head = detail.locator(".clip-detail-section-head", { hasText: title });
    if ((await head.getAttribute("aria-expanded")) !== "true") await head.click();
    return detail
      .locator(".clip-detail-section")
      .filter({ has: tab.locator(".clip-detail-section-head", { hasText: title }) });
  }

  it("shows 20,000 characters of a 250,000-character clip, read-only, without Edit", async () => {
    const detail = await open("huge");
    await detail
      .getByText("Showing the first 20,000 of 250,000 characters.", { exact: false })
      .waitFor();
    expect(await detail.getByRole("button", { name: "Edit", exact: true }).count()).toBe(0);
    expect(await detail.getByRole("textbox", { name: "Clip content" }).count()).toBe(0);
    await detail.getByRole("button", { name: "No lines" }).click();
    const drawn = await detail.locator(".clip-detail-code").innerText();
    expect(drawn.trimEnd().length).toBeLessThanOrEqual(20_000);
    expect(drawn.length).toBeGreaterThan(19_000);
  });

  it("closes the type menu on the first Escape, and commits and closes on the second", async () => {
    const detail = await open("note");
    await detail.getByRole("textbox", { name: "Clip title" }).fill("Renamed note");
    await detail.getByRole("button", { name: "Change clip type" }).click();
    await detail.getByRole("listbox", { name: "Clip type" }).waitFor();
    await tab.keyboard.press("Escape");
    await detail.getByRole("listbox", { name: "Clip type" }).waitFor({ state: "detached" });
    expect(await detail.isVisible()).toBe(true);
    await tab.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });
    // The text was not edited: only the title is saved.
    expect(await log()).toEqual([{ save: { title: "Renamed note" } }, "closed"]);
  });

  it("reads a list row's whole text from the store and saves a new title without touching it", async () => {
    const whole = await body("long300");
    const detail = await open("long300", { body: undefined, preview: "aaaa" });
    const area = detail.getByRole("textbox", { name: "Clip content" });
    await expect.poll(() => area.inputValue()).toBe(whole);
    expect(await detail.getByText("the rest was lost", { exact: false }).count()).toBe(0);
    await detail.getByRole("textbox", { name: "Clip title" }).fill("Long one");
    await tab.keyboard.press("Escape");
    await detail.waitFor({ state: "detached" });
    expect(await log()).toEqual([{ save: { title: "Long one" } }, "closed"]);
    expect(await body("long300")).toBe(whole);
  });

  it("saves an edit before changing the type", async () => {
    const detail = await open("note");
    await detail.getByRole("textbox", { name: "Clip content" }).fill("print('edited')");
    await detail.getByRole("button", { name: "Change clip type" }).click();
    await detail.getByRole("option", { name: /^Code/ }).click();
    await detail.getByRole("listbox", { name: "Clip type" }).waitFor({ state: "detached" });
    const entries = await log();
    expect(entries[0]).toEqual({ save: { title: "Renamed note", body: "print('edited')" } });
    expect(entries[1]).toEqual({ type: "code" });
    expect(await body("note")).toBe("print('edited')");
  });

  it("offers a link's address through the footer's Open, not as an action", async () => {
    const detail = await open("link");
    expect(await detail.getByRole("button", { name: "Open link" }).count()).toBe(0);
    await detail.getByRole("button", { name: "Open", exact: true }).click();
    expect(await log()).toEqual([{ open: "https://example.com/path" }]);
  });

  it.each([
    ["lunch", /dates=\d{8}T\d{6}Z%2F\d{8}T\d{6}Z/],
    ["tuesday", /dates=\d{8}%2F\d{8}&/],
    ["long301", null],
  ] as const)("drafts a calendar event for %s after the confirmation", async (name, dates) => {
    const detail = await open(name);
    const button = detail.getByRole("button", { name: "Create calendar draft" });
    if (dates === null) {
      expect(await button.count()).toBe(0);
      return;
    }
    await button.click();
    const dialog = tab.getByRole("dialog", { name: "Create calendar draft" });
    await dialog.getByText("Event from Tarno", { exact: false }).waitFor();
    await dialog.getByRole("button", { name: "Continue" }).click();
    const opened = (await log()) as { open: string }[];
    expect(opened).toHaveLength(1);
    expect(opened[0]!.open).toMatch(dates);
    if (name === "lunch") {
      const [start, end] = new URL(opened[0]!.open).searchParams.get("dates")!.split("/");
      const at = (s: string) =>
        Date.parse(s.replace(/(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z/, "$1-$2-$3T$4:$5:$6Z"));
      expect(at(end!) - at(start!)).toBe(3_600_000);
    }
  });

  it("completes {{da with Date and Date & time, and Tab inserts {{date}}", async () => {
    const detail = await open("snippet");
    const area = detail.getByRole("textbox", { name: "Clip content" });
    await area.click();
    await area.press("End");
    await area.pressSequentially("{{da");
    const list = detail.getByRole("listbox", { name: "Placeholder suggestions" });
    await list.waitFor();
    expect(await list.getByRole("option").allInnerTexts()).toEqual([
      expect.stringContaining("Date {{date}}"),
      expect.stringContaining("Date & time {{datetime}}"),
    ]);
    await list.getByText("Tab to insert · Esc to dismiss").waitFor();
    await area.press("Tab");
    expect(await area.inputValue()).toBe("Hello {{date}}");
    expect(await area.evaluate((a: HTMLTextAreaElement) => a.selectionStart)).toBe(14);
  });

  it("suggests a 69-character title for a 300-character text, none for 200", async () => {
    let detail = await open("long300");
    const suggestions = await section(detail, "Suggestions");
    await suggestions.getByText(`Title: “${"a".repeat(69)}…”`).waitFor();
    detail = await open("long200");
    expect(
      await detail.locator(".clip-detail-section-head", { hasText: "Suggestions" }).count(),
    ).toBe(0);
  });

  it("suggests no expiry for a clip that expires, and no collection named like one in other case", async () => {
    const detail = await open("reset", { labels: ["work", "Travel"] });
    const suggestions = await section(detail, "Suggestions");
    await suggestions.getByText("Create a “Travel” collection for similar clips").waitFor();
    expect(await suggestions.getByText("Create a “work”", { exact: false }).count()).toBe(0);
    expect(await suggestions.getByText("Short-lived access link", { exact: false }).count()).toBe(
      0,
    );
  });

  it("replaces the original only on the second press, with Undo", async () => {
    const detail = await open("json");
    const convert = await section(detail, "Convert");
    await convert.getByRole("button", { name: "Format JSON" }).click();
    await convert.getByTestId("transform-output").waitFor();
    await convert.getByRole("button", { name: "Replace original" }).click();
    expect(await body("json")).toBe('{"a":1,"b":[true,null]}');
    await convert.getByRole("button", { name: "Replace now" }).click();
    const pretty = '{\n  "a": 1,\n  "b": [\n    true,\n    null\n  ]\n}';
    await expect.poll(() => body("json")).toBe(pretty);
    const toast = detail.locator(".clip-detail-toast");
    await toast.getByText("Content replaced").waitFor();
    await toast.getByRole("button", { name: "Undo" }).click();
    await expect.poll(() => body("json")).toBe('{"a":1,"b":[true,null]}');
  });

  it("presses 1 hour for 61 minutes left and nothing for 90", async () => {
    for (const [name, pressed] of [
      ["soon", ["1 hour"]],
      ["later", []],
    ] as const) {
      const detail = await open(name);
      const privacy = await section(detail, "Privacy & expiry");
      const chips = privacy.locator('.clip-detail-chips button[aria-pressed="true"]');
      expect(await chips.allInnerTexts()).toEqual(pressed);
    }
  });

  it.each([
    ["fileA", '"/home/ann/My Report.pdf"'],
    ["fileB", "file:///home/ann/My%20Report.pdf"],
  ])("relinks %s from %s to the plain path", async (name, typed) => {
    const detail = await open(name);
    const file = await section(detail, "File");
    await file.getByText("Missing from this device").waitFor();
    await file.getByRole("textbox", { name: "New path" }).fill(typed);
    await file.getByRole("button", { name: "Relink" }).click();
    await expect.poll(() => body(name)).toBe("/home/ann/My Report.pdf");
  });

  it("masks a revealed secret when the window loses focus", async () => {
    const detail = await open("secret");
    await detail.getByRole("button", { name: "Reveal secret" }).click();
    await detail.getByTestId("revealed-secret").getByText("hunter2-correct-horse").waitFor();
    expect(await log()).toEqual(["authenticate"]);
    await tab.evaluate(() => window.dispatchEvent(new Event("blur")));
    await detail.getByTestId("revealed-secret").waitFor({ state: "detached" });
    await detail.getByText("••••••••••••").waitFor();
  });

  it("shows a code clip without a language as unknown, with Run disabled and no dialog", async () => {
    const detail = await open("script", { language: undefined });
    const head = detail.locator(".clip-detail-section-head", { hasText: "Code tools" });
    await head.getByText("language unknown").waitFor();
    const tools = await section(detail, "Code tools");
    const run = tools.getByRole("button", { name: "Run code…" });
    expect(await run.isDisabled()).toBe(true);
    await tools.getByText("unidentified language", { exact: false }).waitFor();
    await run.click({ force: true });
    expect(await tab.getByRole("dialog").count()).toBe(0);
    await tab.screenshot({ path: `${shots}/detail-code-tools.png` });
  });
});
