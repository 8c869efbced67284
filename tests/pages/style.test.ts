// The shared style sheet as Chromium applies it: every token's value in both themes, the
// interface face, the frame's measures, reduced motion, hidden windows and right-to-left pages;
// and each surface in each theme and mode: its colours from the tokens, the element it must draw,
// the mode in force and no errors, with a screenshot for a person to look at.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { BrowserContextOptions, Page } from "playwright-core";
import { themeTokens } from "../../packages/design-tokens/src/theme";
import { pageErrors, tokenColour, useBrowser } from "./harness";
import { installFakeCore } from "./fakeCore";

const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

// The formatter writes "0.22" where the tokens write ".22"; both are the same number.
const squash = (value: string) =>
  value
    .replace(/\s+/g, " ")
    .replace(/(^|[^\d.])0\./g, "$1.")
    .trim();

describe("style sheet in Chromium", () => {
  const { browser, url } = useBrowser();

  async function open(path: string, options: BrowserContextOptions = {}): Promise<Page> {
    const context = await browser().newContext({
      viewport: { width: 1060, height: 680 },
      ...options,
    });
    const tab = await context.newPage();
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    tab.on("close", () => void context.close().catch(() => undefined));
    await tab.goto(`${url()}/${path}`);
    await tab.waitForFunction(() => {
      // Past main.html's static loading shell: the page's own script has drawn.
      const root = document.getElementById("root");
      return (
        (root?.childElementCount ?? 0) > 0 && !root?.querySelector(":scope > .main-shell-loading")
      );
    });
    await tab.evaluate(() => document.fonts.ready);
    expect(errors).toEqual([]);
    return tab;
  }

  it.each(["light", "dark"] as const)("defines every token with its %s value", async (theme) => {
    const tab = await open(`main.html?theme=${theme}`);
    const names = themeTokens.map((t) => t.name);
    // Read from the served sheet's own rules: computed values resolve var() and carry the motion
    // values the theme provider sets at run time.
    const values = await tab.evaluate(
      ({ list, selector }) => {
        const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]);
        const value = (sel: string, n: string) =>
          rules
            .filter((r): r is CSSStyleRule => r instanceof CSSStyleRule && r.selectorText === sel)
            .map((r) => r.style.getPropertyValue(n))
            .find((v) => v !== "");
        return list.map((n) => (selector ? value(selector, n) : undefined) ?? value(":root", n));
      },
      { list: names, selector: theme === "dark" ? ':root[data-theme="dark"]' : null },
    );
    const expected = themeTokens.map((t) =>
      squash(theme === "dark" && "dark" in t ? t.dark : t.light),
    );
    expect(values.map((v) => squash(v ?? ""))).toEqual(expected);
    // Pure black surfaces in the dark theme, with borders that stay visible.
    const colour = (name: string) =>
      tab.evaluate((n) => {
        const probe = document.createElement("i");
        probe.style.color = `var(${n})`;
        document.body.append(probe);
        const value = getComputedStyle(probe).color;
        probe.remove();
        return value;
      }, name);
    if (theme === "dark") {
      expect(await colour("--surface")).toBe("rgb(0, 0, 0)");
      expect(await colour("--app-bg")).toBe("rgb(0, 0, 0)");
      expect(await colour("--border")).toBe("rgb(30, 30, 30)");
      expect(await colour("--border-strong")).toBe("rgb(44, 44, 44)");
    }
    expect(await tab.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(
      theme,
    );
    await tab.close();
  });

  it("draws text in the embedded interface face, served as WOFF2", async () => {
    const fonts: { url: string; type: string | undefined }[] = [];
    const context = await browser().newContext();
    const tab = await context.newPage();
    tab.on("response", (r) => {
      if (r.url().endsWith(".woff2"))
        fonts.push({ url: r.url(), type: r.headers()["content-type"] });
    });
    await tab.goto(`${url()}/main.html`);
    await tab.waitForFunction(() => document.querySelector(".title-bar") !== null);
    await tab.evaluate(() => document.fonts.ready);
    expect(await tab.evaluate(() => document.fonts.check("13px 'Inter Variable'"))).toBe(true);
    expect(fonts.some((f) => /inter-latin-wght-normal-[\w-]+\.woff2$/.test(f.url))).toBe(true);
    expect(await tab.evaluate(() => getComputedStyle(document.body).fontFamily)).toMatch(
      /^"Inter Variable"/,
    );
    await context.close();
  });

  it("lays out the Linux title bar and its compact caption buttons", async () => {
    const tab = await open("main.html");
    await tab.waitForSelector(".title-bar");
    const bar = await tab.evaluate(() => {
      const el = document.querySelector<HTMLElement>(".title-bar")!;
      const style = getComputedStyle(el);
      const buttons = [...el.querySelectorAll<HTMLElement>(".win-ctrl")].map((b) => ({
        label: b.getAttribute("aria-label"),
        width: b.getBoundingClientRect().width,
        height: b.getBoundingClientRect().height,
      }));
      return {
        height: el.getBoundingClientRect().height,
        border: style.borderBottomWidth,
        buttons,
      };
    });
    expect(bar.height).toBe(42);
    expect(bar.border).toBe("1px");
    expect(bar.buttons).toEqual([
      { label: "Minimize", width: 36, height: 40 },
      { label: "Maximize", width: 36, height: 40 },
      { label: "Close", width: 36, height: 40 },
    ]);
    await tab.hover(".win-ctrl[data-close]");
    const hovered = await tab.evaluate(() => {
      const style = getComputedStyle(document.querySelector(".win-ctrl[data-close]")!);
      return [style.color, style.backgroundColor];
    });
    expect(hovered).toEqual(["rgb(255, 255, 255)", "rgb(232, 17, 35)"]);
    await tab.close();
  });

  it("stops motion for reduced motion and in a hidden window", async () => {
    const spinner = (tab: Page) =>
      tab.evaluate(() => {
        const el = document.createElement("span");
        el.className = "spinner";
        document.body.append(el);
        const style = getComputedStyle(el);
        const out = [style.animationName, style.animationDuration, style.animationIterationCount];
        el.remove();
        return out;
      });
    const moving = await open("main.html");
    expect(await spinner(moving)).toEqual(["tarno-spin", "0.6s", "infinite"]);
    await moving.evaluate(() => (document.documentElement.dataset.presented = "false"));
    expect((await spinner(moving))[2]).toBe("1");
    expect(parseFloat((await spinner(moving))[1]!)).toBeLessThan(0.001);
    await moving.close();

    const reduced = await open("main.html", { reducedMotion: "reduce" });
    const [, duration, count] = await spinner(reduced);
    expect(parseFloat(duration!)).toBeLessThan(0.001);
    expect(count).toBe("1");
    await reduced.close();
  });

  it("keeps code left to right on a right-to-left page", async () => {
    const tab = await open("main.html?locale=ar");
    const dirs = await tab.evaluate(() => {
      const pre = document.createElement("pre");
      pre.textContent = "const x = 1;";
      document.body.append(pre);
      return [
        document.documentElement.dir,
        getComputedStyle(document.body).direction,
        getComputedStyle(pre).direction,
        getComputedStyle(pre).textAlign,
      ];
    });
    expect(dirs).toEqual(["rtl", "rtl", "ltr", "left"]);
    await tab.close();
  });

  const modes: [string, string, BrowserContextOptions][] = [
    ["plain", "", {}],
    ["reduced-motion", "", { reducedMotion: "reduce" }],
    ["rtl", "&locale=ar", {}],
  ];
  type Theme = "light" | "dark";
  // Each surface at its window's initial size, with the element that must be drawn, where its
  // colours come from, and what the core gives it (the heads-up page draws only a message).
  const surfaces = {
    main: {
      size: { width: 1060, height: 680 },
      drawn: ".title-bar",
      panel: ".window-shell",
      background: (theme: Theme) => ({ color: tokenColour("--app-bg", theme), image: "none" }),
      text: (theme: Theme) => tokenColour("--text-strong", theme),
    },
    strip: {
      size: { width: 1440, height: 376 },
      drawn: '[role="dialog"][aria-label="Paste strip"]',
      panel: ".paste-strip",
      background: (theme: Theme) => ({
        color: "rgba(0, 0, 0, 0)",
        image: `linear-gradient(${tokenColour("--surface-2", theme)}, ${tokenColour("--surface", theme)})`,
      }),
      text: (theme: Theme) => tokenColour("--text-strong", theme),
    },
    toast: {
      size: { width: 720, height: 76 },
      drawn: ".hud-panel .hud-title",
      panel: ".hud-panel",
      // A dark bar in either theme.
      background: () => ({ color: tokenColour("--hud-black", "light"), image: "none" }),
      text: () => "rgb(245, 246, 248)",
    },
  };
  const hudMessage = {
    kind: "saved",
    title: "Clip saved",
    detail: "From the style sheet test",
    icon: "check",
    clip: null,
    timeoutMs: 20000,
    seq: 1,
  };
  for (const surface of ["main", "strip", "toast"] as const) {
    for (const theme of ["light", "dark"] as const) {
      for (const [mode, query, options] of modes) {
        it(`screenshot: ${surface}, ${theme}, ${mode}`, async () => {
          const spec = surfaces[surface];
          const context = await browser().newContext({
            viewport: spec.size,
            colorScheme: theme,
            ...options,
          });
          const tab = await context.newPage();
          const errors = pageErrors(tab);
          if (surface === "toast") {
            await installFakeCore(tab, { clips: 0, label: "toast", hudPending: hudMessage });
          }
          await tab.goto(`${url()}/${surface}.html?theme=${theme}${query}`);
          await tab.locator(spec.drawn).first().waitFor({ state: "visible" });
          await tab.evaluate(() => document.fonts.ready);
          const seen = await tab.evaluate(
            ({ panel, drawn }) => {
              const style = getComputedStyle(document.querySelector(panel)!);
              const box = document.querySelector(drawn)!.getBoundingClientRect();
              return {
                theme: document.documentElement.dataset.theme,
                surface: document.documentElement.dataset.surface,
                background: { color: style.backgroundColor, image: style.backgroundImage },
                text: style.color,
                drawn: box.width > 0 && box.height > 0,
                dir: document.documentElement.dir || "ltr",
                reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
              };
            },
            { panel: spec.panel, drawn: spec.drawn },
          );
          expect(seen).toEqual({
            theme,
            surface,
            background: spec.background(theme),
            text: spec.text(theme),
            drawn: true,
            dir: mode === "rtl" ? "rtl" : "ltr",
            reduced: mode === "reduced-motion",
          });
          if (mode === "reduced-motion") {
            const [duration] = await tab.evaluate(
              (panel) =>
                getComputedStyle(document.querySelector(panel)!)
                  .animationDuration.split(",")
                  .map(parseFloat),
              spec.panel,
            );
            expect(duration ?? 0).toBeLessThan(0.001);
          }
          expect(errors).toEqual([]);
          await tab.screenshot({ path: `${shots}/${surface}-${theme}-${mode}.png` });
          await context.close();
        });
      }
    }
  }
});
