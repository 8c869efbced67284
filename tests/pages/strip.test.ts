// The paste strip page in Chromium over a fake core: typing, Enter before the search settles,
// the 80-result cap, digits, and with 0, 3 and 80 clips in both themes: its colours from the
// tokens, the cards it draws, the concealed one's dots and no errors, with a screenshot each; and
// over its own clip store, a picture card drawing its picture.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import {
  launchChromium,
  pageErrors,
  runningAnimations,
  serveFixturePage,
  tokenColour,
  useBrowser,
} from "./harness";
import { callsOf, deliver, installFakeCore, type FakeCoreOptions } from "./fakeCore";

const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

describe("paste strip", () => {
  const { browser, url } = useBrowser();

  async function openStrip(options: FakeCoreOptions, theme = "light"): Promise<Page> {
    const tab = await browser().newPage({ viewport: { width: 1280, height: 376 } });
    const errors: string[] = [];
    tab.on("pageerror", (error) => errors.push(error.message));
    await installFakeCore(tab, options);
    await tab.goto(`${url()}/strip.html?theme=${theme}`);
    await tab.getByRole("dialog", { name: "Paste strip" }).waitFor();
    await deliver(tab, "strip://interactive", true);
    await tab.waitForFunction(
      () => document.querySelector(".paste-strip")?.getAttribute("data-interactive") === "true",
    );
    expect(errors).toEqual([]);
    return tab;
  }

  const pasted = async (tab: Page) =>
    (await callsOf(tab, "paste_text")).map((args) => (args as { text: string }).text);

  it("Enter typed before the debounce pastes the first result of the new query", async () => {
    const tab = await openStrip({
      clips: 40,
      searchDelayMs: 150,
      texts: { 25: "zebra crossing notes" },
    });
    await tab.getByRole("option", { selected: true }).waitFor();
    const field = tab.getByRole("textbox", { name: "Search clips" });
    await field.focus();
    await tab.keyboard.type("zebra");
    await tab.keyboard.press("Enter");
    // Nothing is pasted until the search of "zebra" has finished.
    expect(await pasted(tab)).toEqual([]);
    await tab.waitForFunction(() =>
      (
        window as unknown as { __FAKE_CORE__: { calls: { command: string }[] } }
      ).__FAKE_CORE__.calls.some((call) => call.command === "paste_text"),
    );
    expect(await pasted(tab)).toEqual(["zebra crossing notes"]);
    expect(await callsOf(tab, "hide_paste_strip")).toHaveLength(1);
    const search = (await callsOf(tab, "library_search"))[0] as { query: Record<string, unknown> };
    expect(search.query).toMatchObject({ text: "zebra", limit: 81, offset: 0 });
    await tab.close();
  });

  it("81 results show 80 cards and the refine line", async () => {
    const tab = await openStrip({ clips: 200 });
    await tab.getByRole("textbox", { name: "Search clips" }).fill("alpha");
    const refine = tab.getByText("80+ matches · refine");
    await refine.waitFor();
    const setsize = await tab.getByRole("option").first().getAttribute("aria-setsize");
    expect(setsize).toBe("80");
    await tab.getByRole("listbox").click({ position: { x: 5, y: 5 } });
    await tab.keyboard.press("End");
    const last = tab.getByRole("option", { selected: true });
    await expect.poll(() => last.getAttribute("aria-posinset")).toBe("80");
    // A search with at most 80 results has no refine line.
    await tab.getByRole("textbox", { name: "Search clips" }).fill("alpha clip 17");
    await tab.getByRole("option").first().waitFor();
    await expect.poll(() => refine.count()).toBe(0);
    await tab.close();
  });

  it("a digit pastes by position; while searching, digits type into the field", async () => {
    const tab = await openStrip({ clips: 12 });
    await tab.getByRole("option").first().waitFor();
    await tab.getByRole("listbox").click({ position: { x: 5, y: 5 } });
    await tab.keyboard.press("3");
    await expect.poll(() => pasted(tab)).toEqual(["alpha clip 10"]);
    const field = tab.getByRole("textbox", { name: "Search clips" });
    await field.focus();
    await tab.keyboard.type("clip 1");
    expect(await field.inputValue()).toBe("clip 1");
    expect(await pasted(tab)).toHaveLength(1);
    await tab.close();
  });

  it("the keyboard handed over before the view has loaded still focuses the search field", async () => {
    const tab = await browser().newPage({ viewport: { width: 1280, height: 376 } });
    await installFakeCore(tab, { clips: 5 });
    // The shell releases held events as soon as the page is ready, before the view loads.
    await tab.addInitScript(() => {
      const timer = setInterval(() => {
        const bridge = (
          window as unknown as { __TARNO_BRIDGE__?: { deliver(n: string, p: unknown): void } }
        ).__TARNO_BRIDGE__;
        if (!bridge) return;
        clearInterval(timer);
        bridge.deliver("strip://interactive", true);
      }, 1);
    });
    await tab.goto(`${url()}/strip.html`);
    const field = tab.getByRole("textbox", { name: "Search clips" });
    await field.waitFor();
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await tab.locator(".paste-strip").getAttribute("data-interactive")).toBe("true");
    await tab.close();
  });

  it("hiding the strip starts it afresh", async () => {
    const tab = await openStrip({ clips: 12 });
    await tab.getByRole("textbox", { name: "Search clips" }).fill("clip 3");
    await tab.getByRole("button", { name: "Code" }).click();
    await deliver(tab, "strip://hidden", null);
    await expect
      .poll(() => tab.getByRole("textbox", { name: "Search clips" }).inputValue())
      .toBe("");
    expect(await tab.getByRole("button", { name: "All" }).getAttribute("aria-pressed")).toBe(
      "true",
    );
    await expect
      .poll(() => tab.getByRole("option", { selected: true }).getAttribute("aria-posinset"))
      .toBe("1");
    await tab.close();
  });

  it("a secret's card is masked", async () => {
    const tab = await openStrip({
      clips: 3,
      sensitive: [0],
      texts: { 0: "ghp_abcdefghijklmnopqrstuvwxyz0123456789" },
    });
    const secret = tab.locator('[data-concealed="true"]');
    await secret.waitFor();
    expect(await secret.textContent()).toContain("••••••");
    expect(await secret.getAttribute("aria-label")).toBe("Concealed");
    expect(await tab.locator(".paste-strip").textContent()).not.toContain("ghp_");
    await tab.close();
  });

  it("a secret the system cannot verify says why on a line of its own, read whole", async () => {
    const tab = await openStrip({
      clips: 3,
      sensitive: [0],
      texts: { 0: "hunter2-hunter2" },
      authUnavailable: "no-device",
    });
    await tab.getByRole("option", { selected: true }).waitFor();
    await tab.keyboard.press("Enter");
    const line = tab.getByRole("alert");
    await expect
      .poll(() => line.textContent())
      .toBe(
        "polkit isn’t available on this system, so Tarno can’t ask for your password. Install polkit and an authentication agent, then try again. To reveal secrets anyway, turn off “Ask for your password before revealing secrets” in Tarno’s Privacy & security settings.",
      );
    // Nothing of it is cut: no overflow, and the line lies inside the strip above the rail.
    const fits = await line.evaluate((element) => {
      const box = element.getBoundingClientRect();
      const strip = element.closest(".paste-strip")!.getBoundingClientRect();
      const rail = document.querySelector(".paste-strip-rail-viewport")!.getBoundingClientRect();
      return (
        element.scrollWidth <= element.clientWidth &&
        element.scrollHeight <= element.clientHeight &&
        box.left >= strip.left &&
        box.right <= strip.right &&
        box.bottom <= rail.top
      );
    });
    expect(fits).toBe(true);
    expect(await pasted(tab)).toEqual([]);
    await tab.screenshot({ path: `${shots}/strip-verification-line.png` });
    await tab.close();
  });

  it("a type filter with an empty query still searches, with the filter's types", async () => {
    const tab = await openStrip({ clips: 30 });
    await tab.getByRole("option").first().waitFor();
    await tab.getByRole("button", { name: "Text" }).click();
    await expect.poll(async () => (await callsOf(tab, "library_search")).length).toBe(1);
    const search = (await callsOf(tab, "library_search"))[0] as { query: Record<string, unknown> };
    expect(search.query).toMatchObject({ text: "", types: ["text", "tracking"], limit: 81 });
    await tab.close();
  });

  it("Alt+digit in the field pastes; a digit past the list pastes nothing", async () => {
    const tab = await openStrip({ clips: 3 });
    await tab.getByRole("option").first().waitFor();
    await tab.getByRole("textbox", { name: "Search clips" }).focus();
    await tab.keyboard.press("Alt+2");
    await expect.poll(() => pasted(tab)).toEqual(["alpha clip 2"]);
    await tab.getByRole("listbox").click({ position: { x: 5, y: 5 } });
    await tab.keyboard.press("9");
    await tab.waitForTimeout(200);
    expect(await pasted(tab)).toEqual(["alpha clip 2"]);
    await tab.close();
  });

  it("Alt+P toggles the preview, in the field too; Alt+Space is the window manager's", async () => {
    const tab = await openStrip({ clips: 3 });
    await tab.getByRole("option").first().waitFor();
    const preview = tab.getByRole("dialog", { name: "Quick preview" });
    const field = tab.getByRole("textbox", { name: "Search clips" });
    await field.focus();
    await tab.keyboard.press("Alt+KeyP");
    await preview.waitFor();
    expect(await preview.textContent()).toContain("alpha clip 3");
    expect(await field.inputValue()).toBe("");
    await tab.keyboard.press("Alt+KeyP");
    await preview.waitFor({ state: "detached" });
    // Keys are handled in order: once "x" is in the field, Alt+Space has been seen.
    await tab.keyboard.press("Alt+Space");
    await tab.keyboard.type("x");
    await expect.poll(() => field.inputValue()).toContain("x");
    expect(await preview.count()).toBe(0);
    expect(await tab.locator(".paste-strip-hints").textContent()).toContain("Alt+P preview");
    expect(await tab.locator(".paste-strip-hints").textContent()).not.toContain("Space");
    await tab.close();
  });

  it("the quick preview closes on Space with no second one, and Enter pastes its clip", async () => {
    const link = `https://example.com/${"a".repeat(40)}`;
    const tab = await openStrip({ clips: 3, texts: { 2: link } }, "dark");
    await tab.getByRole("option").first().waitFor();
    await tab.getByRole("listbox").click({ position: { x: 5, y: 5 } });
    const selected = () =>
      tab.getByRole("option", { selected: true }).getAttribute("aria-posinset");
    await tab.keyboard.press("ArrowRight");
    await tab.keyboard.press("ArrowRight");
    await expect.poll(selected).toBe("3");
    const preview = tab.getByRole("dialog", { name: "Quick preview" });
    await tab.keyboard.press("Space");
    await preview.waitFor();
    expect(await preview.getByRole("button", { name: "No wrap" }).count()).toBe(1);
    expect(await preview.locator(".quick-preview-head").textContent()).toMatch(/^Link/);
    expect(await preview.textContent()).toContain(link);
    await tab.screenshot({ path: `${shots}/strip-quick-preview-dark.png` });
    await tab.keyboard.press("Space");
    await preview.waitFor({ state: "detached" });
    // The strip has its keys back at once: no second preview took them.
    await tab.keyboard.press("ArrowLeft");
    await expect.poll(selected).toBe("2");
    expect(await preview.count()).toBe(0);
    await tab.getByRole("option", { selected: true }).click({ button: "right" });
    await tab.getByRole("menuitem", { name: "Preview" }).click();
    await preview.waitFor();
    expect(await preview.getByRole("button", { name: /Wrap/ }).count()).toBe(0);
    await tab.keyboard.press("Enter");
    await expect.poll(() => callsOf(tab, "hide_paste_strip")).toHaveLength(1);
    expect(await pasted(tab)).toEqual(["alpha clip 2"]);
    await tab.close();
  });

  it("a snippet asks for its fields; keys typed there stay in the fill-in", async () => {
    const tab = await openStrip({
      clips: 3,
      texts: { 0: "Hello {{input:Name=there}}!" },
      placeholders: [0],
    });
    await tab.getByRole("option").first().waitFor();
    await tab.keyboard.press("Enter");
    const name = tab.getByRole("textbox", { name: "Name" });
    await name.waitFor();
    await tab.screenshot({ path: `${shots}/strip-fill-in.png` });
    // A digit, S and P typed into the field are text, never a paste, the stack or a pin.
    await name.fill("");
    await tab.keyboard.type("Ann 2 SP");
    await tab.keyboard.press("Enter");
    await expect.poll(() => pasted(tab)).toEqual(["Hello Ann 2 SP!"]);
    await tab.waitForTimeout(200);
    expect(await pasted(tab)).toEqual(["Hello Ann 2 SP!"]);
    expect(await tab.getByRole("dialog", { name: "Fill in snippet" }).count()).toBe(0);
    await tab.close();
  });

  const UNAVAILABLE =
    "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";
  it.each([
    [
      "copied instead of pasted: a notice",
      { pasteError: UNAVAILABLE },
      null,
      {
        kind: "info",
        title: "Copied. Press Ctrl+V to paste",
        detail: "Automatic paste is unavailable.",
      },
    ],
    [
      "a failed write: an error",
      { pasteError: "Clipboard write failed: gone" },
      "Clipboard write failed: gone",
      { kind: "error", title: "Couldn’t paste that clip", detail: "Clipboard write failed: gone" },
    ],
    ["cancelled authentication: nothing", { sensitive: [0], authenticate: false }, null, null],
  ])("%s", async (_name, options, alert, hud) => {
    const tab = await openStrip({ clips: 3, ...options });
    await tab.getByRole("option").first().waitFor();
    await tab.keyboard.press("Enter");
    if (hud) await expect.poll(async () => (await callsOf(tab, "show_hud")).length).toBe(1);
    else await tab.waitForTimeout(300);
    const shown = (await callsOf(tab, "show_hud")) as { message: Record<string, unknown> }[];
    expect(shown.map((call) => call.message)).toEqual(hud ? [expect.objectContaining(hud)] : []);
    const alerts = tab.getByRole("alert");
    if (alert) expect(await alerts.textContent()).toBe(alert);
    else expect(await alerts.count()).toBe(0);
    expect(await callsOf(tab, "hide_paste_strip")).toEqual([]);
    await tab.close();
  });

  // Drops land on a target the test lays over the strip; each records what it was given.
  async function dropTarget(tab: Page): Promise<void> {
    await tab.evaluate(() => {
      const target = document.createElement("div");
      target.id = "drop-target";
      target.style.cssText = "position:fixed;right:0;bottom:0;width:200px;height:60px;z-index:99";
      document.body.append(target);
      const drops: { length: number; digest: string }[] = [];
      (window as unknown as { __DROPS__: typeof drops }).__DROPS__ = drops;
      target.addEventListener("dragover", (event) => event.preventDefault());
      target.addEventListener("drop", (event) => {
        event.preventDefault();
        const text = event.dataTransfer?.getData("text/plain") ?? "";
        const drop = { length: text.length, digest: "" };
        drops.push(drop);
        void crypto.subtle.digest("SHA-256", new TextEncoder().encode(text)).then((hash) => {
          const hex = [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, "0"));
          drop.digest = hex.join("");
        });
      });
    });
  }

  const drops = (tab: Page) =>
    tab.evaluate(
      () => (window as unknown as { __DROPS__: { length: number; digest: string }[] }).__DROPS__,
    );

  it("a dragged card drops its whole text, and a text whose blob cannot be read is refused", async () => {
    // 1.5 MB over many lines: the card shows only a part of it.
    const line = "whole text line that goes on for a while 0123456789\n";
    const long = line.repeat(Math.ceil(1_500_000 / line.length));
    const kept = "kept in a blob, first line\n" + long;
    // Only the clip store opens a blob, and here it cannot start: its reason is what the user sees.
    const tab = await openStrip({
      clips: 3,
      texts: { 0: kept, 1: long },
      blobs: [0],
      failing: ["database_select"],
    });
    await dropTarget(tab);
    const target = tab.locator("#drop-target");
    const cards = tab.getByRole("option");
    const { createHash } = await import("node:crypto");
    const whole = { length: long.length, digest: createHash("sha256").update(long).digest("hex") };

    // The text is read when the pointer goes down; a drag started before that has ended is
    // refused and says to drag again, and the next one carries the whole text.
    await cards.nth(1).dragTo(target);
    if ((await drops(tab)).length === 0) {
      await tab.getByRole("alert").getByText("Clip loaded. Drag again").waitFor();
      await cards.nth(1).dragTo(target);
    }
    await expect.poll(() => drops(tab)).toEqual([whole]);
    expect(await tab.getByRole("alert").count()).toBe(0);

    // The blob-backed card never drops its first line; the strip says why, and so again.
    await cards.nth(0).dragTo(target);
    const alert = tab.getByRole("alert");
    await expect.poll(() => alert.textContent()).not.toBe("Clip loaded. Drag again");
    expect(await alert.textContent()).toBe("database_select refused");
    await cards.nth(0).dragTo(target);
    expect(await drops(tab)).toEqual([whole]);
    await tab.close();
  });

  it("pages in more clips near the end of the rail, and counts them with a +", async () => {
    const tab = await openStrip({ clips: 300 });
    await tab.getByText(/80\+ recent/).waitFor();
    await tab.getByRole("listbox").click({ position: { x: 5, y: 5 } });
    await tab.keyboard.press("End");
    await expect.poll(async () => (await callsOf(tab, "library_page")).length).toBeGreaterThan(0);
    const page = (await callsOf(tab, "library_page"))[0] as { query: Record<string, unknown> };
    expect(page.query).toMatchObject({ limit: 100, cursor: { id: "clip-000221" } });
    await tab.getByText(/180\+ recent/).waitFor();
    await tab.close();
  });

  it("with the strip's native list switched off, its store never bootstraps", async () => {
    const tab = await browser().newPage({ viewport: { width: 1280, height: 376 } });
    await installFakeCore(tab, { clips: 5 });
    await tab.addInitScript(() => localStorage.setItem("tarno.nativeLibraryV2.strip", "0"));
    await tab.goto(`${url()}/strip.html`);
    await tab.getByRole("dialog", { name: "Paste strip" }).waitFor();
    await tab.waitForTimeout(500);
    expect(await callsOf(tab, "app_bootstrap")).toEqual([]);
    expect(await callsOf(tab, "library_page")).toEqual([]);
    await tab.close();
  });

  for (const theme of ["light", "dark"] as const) {
    for (const count of [0, 3, 80]) {
      it(`looks right with ${count} clips in the ${theme} theme`, async () => {
        const tab = await openStrip({ clips: count, sensitive: count === 3 ? [1] : [] }, theme);
        const errors = pageErrors(tab);
        if (count === 0) await tab.getByText("Nothing copied yet").waitFor();
        else await tab.getByRole("option").first().waitFor();
        await expect.poll(() => runningAnimations(tab)).toBe(0);
        const seen = await tab.evaluate(() => {
          const strip = getComputedStyle(document.querySelector(".paste-strip")!);
          const options = [...document.querySelectorAll<HTMLElement>('[role="option"]')];
          const title = options[0]?.querySelector(".kit-line-first");
          return {
            theme: document.documentElement.dataset.theme,
            background: strip.backgroundImage,
            text: strip.color,
            titleText: title ? getComputedStyle(title).color : null,
            total: options[0]?.getAttribute("aria-setsize") ?? "0",
            selected: options.findIndex((o) => o.getAttribute("aria-selected") === "true"),
            concealed: options
              .filter((o) => o.dataset.concealed === "true")
              .map((o) => o.querySelector(".kit-art")!.textContent),
          };
        });
        expect(seen).toEqual({
          theme,
          background: `linear-gradient(${tokenColour("--surface-2", theme)}, ${tokenColour("--surface", theme)})`,
          text: tokenColour("--text-strong", theme),
          titleText: count === 0 ? null : tokenColour("--text-strong", theme),
          total: String(count),
          selected: count === 0 ? -1 : 0,
          // The concealed clip shows dots, never its text.
          concealed: count === 3 ? [expect.stringMatching(/^•+$/)] : [],
        });
        expect(errors).toEqual([]);
        await tab.screenshot({ path: `${shots}/strip-${count}-${theme}.png` });
        await tab.close();
      });
    }
  }
});

describe("paste strip over its clip store", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-strip");
    site = await serveFixturePage("strippictures", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  it("a picture card draws its picture", async () => {
    const tab = await browser.newPage({ viewport: { width: 1280, height: 376 } });
    const errors = pageErrors(tab);
    await installFakeCore(tab, { clips: 0 });
    await tab.goto(`${site.url}/strippictures.html`);
    const card = tab.getByRole("option", { name: /Red square/ });
    await card.waitFor();
    const picture = card.locator("img.kit-art-fill");
    await picture.waitFor();
    // The picture's own pixels, not a tinted placeholder: the seeded square is red.
    await expect
      .poll(() =>
        picture.evaluate((img: HTMLImageElement) => {
          if (!img.complete || img.naturalWidth === 0) return null;
          const canvas = new OffscreenCanvas(img.naturalWidth, img.naturalHeight);
          const context = canvas.getContext("2d")!;
          context.drawImage(img, 0, 0);
          const [r, g, b] = context.getImageData(
            img.naturalWidth >> 1,
            img.naturalHeight >> 1,
            1,
            1,
          ).data;
          return r! > 200 && g! < 60 && b! < 60;
        }),
      )
      .toBe(true);
    expect(errors).toEqual([]);
    await tab.screenshot({ path: `${shots}/strip-picture.png` });
    await tab.close();
  });
});
