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

// How long typing must pause before Convert lists the transforms again.
const PAUSE = 250;

type DetailPage = {
  detailLog: unknown[];
  detailReady?: boolean;
  detailOpen(name: string, overrides?: Record<string, unknown>): void;
  detailBody(name: string): Promise<string>;
  detailAnswerPicture(answer: { reason: string | null } | { fails: true }): void;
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
    // Only the lines in view are drawn; selecting all of the block takes all 20,000 characters.
    const code = detail.locator(".clip-detail-code");
    expect((await code.innerText()).length).toBeLessThan(19_000);
    await code.focus();
    await tab.keyboard.press("Control+A");
    await detail.getByRole("button", { name: "Copy selection · 20000 chars" }).click();
    const whole = await body("huge");
    expect(await log()).toEqual([{ copyText: whole.slice(0, 20_000) }]);
  });

  it.each([true, false])(
    "draws a 2,000-line clip's read-only code in part, wrapped %s, with its whole height",
    async (wrapped) => {
      const detail = await open("code2000");
      if (!wrapped) await detail.getByRole("button", { name: "No wrap" }).click();
      const code = detail.locator(".clip-detail-code");
      await code.locator('[data-line="0"]').waitFor();
      expect(await code.locator(".kit-code-line").count()).toBeLessThan(400);
      if (!wrapped) {
        // Every line is a row of 18 pixels, drawn or not, inside 10 pixels of padding.
        expect(await code.evaluate((box) => box.scrollHeight)).toBe(2_000 * 18 + 20);
      }
      // At the end, the last line is drawn at the bottom of the block.
      await code.evaluate((box) => void (box.scrollTop = box.scrollHeight));
      const last = code.locator('[data-line="1999"]');
      await last.waitFor();
      await expect
        .poll(() =>
          code.evaluate((box) => {
            box.scrollTop = box.scrollHeight;
            const line = box.querySelector('[data-line="1999"]')!.getBoundingClientRect();
            const frame = box.getBoundingClientRect();
            return line.bottom <= frame.bottom && line.bottom > frame.bottom - 40;
          }),
        )
        .toBe(true);
      expect(await last.innerText()).toContain("step1999(");
    },
  );

  it.each([true, false])(
    "keeps the colouring under a 2,000-line code editor level with its lines, wrapped %s",
    async (wrapped) => {
      const detail = await open("code2000");
      if (!wrapped) await detail.getByRole("button", { name: "No wrap" }).click();
      await detail.getByRole("button", { name: "Edit", exact: true }).click();
      const area = detail.getByRole("textbox", { name: "Clip content" });
      await area.press("Control+End");
      await area.pressSequentially(" ok");
      const editor = detail.locator(".clip-detail-editor");
      await expect
        .poll(() => editor.locator(".kit-code-line").last().textContent())
        .toMatch(/\/\/ 1999 ok$/);
      // The text's own height, its box shrunk to nothing, against the colouring's.
      const heights = await editor.evaluate((box) => {
        const text = box.querySelector("textarea")!;
        const style = text.style.cssText;
        text.style.bottom = "auto";
        text.style.height = "0px";
        const own = text.scrollHeight;
        text.style.cssText = style;
        const pre = box.querySelector("pre")!.getBoundingClientRect();
        const lines = box.querySelectorAll(".kit-code-line");
        const last = lines[lines.length - 1]!.getBoundingClientRect();
        return { own, pre: pre.height, lastBottom: pre.bottom - last.bottom };
      });
      expect(heights.pre).toBe(heights.own);
      // Inside the 10 pixels of padding, the last line ends the block.
      expect(heights.lastBottom).toBe(10);
      // Unwrapped, every line is a row of 18 pixels, drawn or not.
      if (!wrapped) expect(heights.pre).toBe(2_000 * 18 + 20);
      else expect(heights.pre).toBeGreaterThan(2_000 * 18 + 20);
    },
  );

  it("moves the colouring sideways with an unwrapped editor scrolled to a long line's end", async () => {
    const detail = await open("code2000");
    await detail.getByRole("button", { name: "No wrap" }).click();
    await detail.getByRole("button", { name: "Edit", exact: true }).click();
    const area = detail.getByRole("textbox", { name: "Clip content" });
    await area.fill(`const long = "${"x".repeat(600)}";\nconst short = 1;`);
    await area.press("Control+Home");
    await area.press("End");
    const editor = detail.locator(".clip-detail-editor");
    await expect
      .poll(() =>
        editor.evaluate((box) => {
          const text = box.querySelector("textarea")!;
          return text.scrollLeft > 0 && box.querySelector("pre")!.scrollLeft === text.scrollLeft;
        }),
      )
      .toBe(true);
  });

  it("copies a selection of read-only code whose middle was never drawn", async () => {
    const detail = await open("code2000");
    const code = detail.locator(".clip-detail-code");
    await code.locator('[data-line="2"]').waitFor();
    await detail.getByRole("button", { name: "No wrap" }).click();
    // From the third character of line 3 to the tenth of line 1,900, scrolling between.
    const firstText = (line: number) => {
      const walker = document.createTreeWalker(
        document.querySelector(`.clip-detail-code [data-line="${line}"]`)!,
        NodeFilter.SHOW_TEXT,
      );
      return walker.nextNode()!;
    };
    await code.evaluate((box, find) => {
      const text = new Function(`return (${find})`)() as (line: number) => Node;
      document.getSelection()!.setBaseAndExtent(text(2), 2, text(2), 2);
      box.scrollTop = 1_890 * 18;
    }, firstText.toString());
    await code.locator('[data-line="1899"]').waitFor();
    await code.evaluate((_, find) => {
      const text = new Function(`return (${find})`)() as (line: number) => Node;
      document.getSelection()!.extend(text(1_899), 10);
    }, firstText.toString());
    const whole = await body("code2000");
    const starts = [0];
    for (let at = whole.indexOf("\n"); at !== -1; at = whole.indexOf("\n", at + 1)) {
      starts.push(at + 1);
    }
    const wanted = whole.slice(starts[2]! + 2, starts[1_899]! + 10);
    expect(await code.locator(".kit-code-line").count()).toBeLessThan(400);
    const button = detail.getByRole("button", {
      name: `Copy selection · ${wanted.length} chars`,
    });
    await button.waitFor();
    // The page's own copy takes the same text.
    const copied = await tab.evaluate(() => {
      const data = new DataTransfer();
      document.dispatchEvent(
        new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true }),
      );
      return data.getData("text/plain");
    });
    expect(copied).toBe(wanted);
    await button.click();
    expect(await log()).toEqual([{ copyText: wanted }]);
    // A selection from the heading into the code copies both; the button counts the code's part.
    await code.evaluate((box) => void (box.scrollTop = 0));
    await code.locator('[data-line="0"]').waitFor();
    const fromHeading = await code.evaluate((box, find) => {
      const text = new Function(`return (${find})`)() as (line: number) => Node;
      const heading = box.closest("section")!.querySelector("h3")!.firstChild!;
      document.getSelection()!.setBaseAndExtent(heading, 0, text(0), 3);
      const data = new DataTransfer();
      document.dispatchEvent(
        new ClipboardEvent("copy", { clipboardData: data, bubbles: true, cancelable: true }),
      );
      return data.getData("text/plain");
    }, firstText.toString());
    expect(fromHeading.startsWith("Content")).toBe(true);
    expect(fromHeading.endsWith(whole.slice(0, 3))).toBe(true);
    await detail.getByRole("button", { name: "Copy selection · 3 chars" }).waitFor();
    // Selecting with the pointer leaves the text selected rather than opening the editor.
    const frame = (await code.boundingBox())!;
    await tab.mouse.move(frame.x + 30, frame.y + 40);
    await tab.mouse.down();
    await tab.mouse.move(frame.x + 200, frame.y + 120, { steps: 5 });
    await tab.mouse.up();
    await detail.getByRole("button", { name: /^Copy selection · \d+ chars$/ }).waitFor();
    expect(await detail.getByRole("textbox", { name: "Clip content" }).count()).toBe(0);
  });

  it.each([
    [{ reason: "This picture hasn’t reached this computer yet." }, "This picture hasn’t reached"],
    [{ fails: true }, "Tarno couldn’t open this picture."],
  ] as const)("tells why a picture clip has no picture (%j)", async (answer, shown) => {
    const detail = await open("note", { kind: "image", title: "Screenshot" });
    await detail.getByText("Opening the picture…").waitFor();
    await tab.evaluate(
      (a) => (window as unknown as DetailPage).detailAnswerPicture(a),
      answer as { reason: string } | { fails: true },
    );
    await detail.getByText(shown, { exact: false }).waitFor();
    expect(await detail.getByText("Opening the picture…").count()).toBe(0);
  });

  it("shows no picture status for a picture clip that has its picture", async () => {
    const pixel =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
    const detail = await open("note", { kind: "image", title: "Screenshot", imageUrl: pixel });
    await detail.getByRole("button", { name: "Open image preview" }).waitFor();
    expect(await detail.getByText("Opening the picture…").count()).toBe(0);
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

  it("makes Convert's list once typing pauses, and never shows one clip's list for another", async () => {
    // The page's timers wait for the test's clock.
    const timed = await browser.newPage({ viewport: { width: 900, height: 800 } });
    try {
      await timed.clock.install();
      await installFakeCore(timed, { clips: 0, label: "main" });
      await timed.goto(`${site.url}/detail.html`);
      await timed.waitForFunction(() => (window as unknown as DetailPage).detailReady === true);
      await timed.clock.pauseAt(Date.now() + 60_000);
      // React finishes deferred renders and their effects in posted-message tasks, which the
      // test's clock leaves alone: three round trips through one let them run first.
      const settle = () =>
        timed.evaluate(async () => {
          for (let round = 0; round < 3; round++) {
            await new Promise<void>((done) => {
              const channel = new MessageChannel();
              channel.port1.onmessage = () => done();
              channel.port2.postMessage(null);
            });
          }
        });
      const detail = timed.locator("aside.clip-detail");
      const head = detail.locator(".clip-detail-section-head", { hasText: "Convert" });
      await timed.evaluate(() => (window as unknown as DetailPage).detailOpen("json"));
      await detail.waitFor();
      expect(await head.count()).toBe(0);
      await timed.clock.runFor(PAUSE);
      await head.click();
      const chip = detail.getByRole("button", { name: "Format JSON" });
      await chip.click();
      const copy = detail.getByRole("button", { name: "Copy result" });
      expect(await copy.isEnabled()).toBe(true);
      // While the typing goes on, the list stays that of the earlier text and its result unused.
      const area = detail.getByRole("textbox", { name: "Clip content" });
      await area.press("End");
      await area.press("x");
      await settle();
      expect(await copy.isDisabled()).toBe(true);
      await timed.clock.runFor(PAUSE - 50);
      await area.press("y");
      await settle();
      await timed.clock.runFor(PAUSE - 50);
      expect(await chip.count()).toBe(1);
      expect(await copy.isDisabled()).toBe(true);
      // The pause: the text is no longer JSON.
      await timed.clock.runFor(50);
      await chip.waitFor({ state: "detached" });
      // Another clip shows no list until its own is made.
      await timed.evaluate(() => (window as unknown as DetailPage).detailOpen("note"));
      await settle();
      await expect
        .poll(() => detail.getByRole("textbox", { name: "Clip content" }).inputValue())
        .toBe("A short note");
      expect(await head.count()).toBe(0);
      await timed.clock.runFor(PAUSE);
      await head.waitFor();
      expect(await head.innerText()).not.toContain("Format JSON");
    } finally {
      await timed.close();
    }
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
