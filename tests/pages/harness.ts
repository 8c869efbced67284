// Serves apps/desktop/dist on loopback and opens it in Debian's Chromium.
import { createServer, type Server } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, resolve } from "node:path";
import react from "@vitejs/plugin-react";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll } from "vitest";
import { themeTokens } from "../../packages/design-tokens/src/theme";

const defaultDist = resolve(import.meta.dirname, "../../apps/desktop/dist");
const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".woff2": "font/woff2",
};

/** Serves the built pages, or another folder of built files. */
export async function serveDist(
  dist: string = defaultDist,
): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const address = server.address();
  const port = typeof address === "object" && address ? address.port : 0;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

const fixturePages = resolve(import.meta.dirname, "../../apps/desktop/src/test/pages");

/** Builds one page made for the tests (apps/desktop/src/test/pages/<name>.html) into `out`, and serves it. */
export async function serveFixturePage(
  name: string,
  out: string,
): Promise<{ url: string; close: () => Promise<void> }> {
  await build({
    root: fixturePages,
    configFile: false,
    logLevel: "warn",
    base: "./",
    plugins: [react()],
    build: {
      outDir: out,
      emptyOutDir: true,
      rollupOptions: { input: { [name]: resolve(fixturePages, `${name}.html`) } },
    },
  });
  return serveDist(out);
}

/** Debian's Chromium, its pages past the walk-through (`pastOnboarding`). */
export async function launchChromium(): Promise<Browser> {
  const browser = await chromium.launch({
    executablePath: process.env.TARNO_CHROMIUM ?? "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return pastOnboarding(browser);
}

/**
 * A browser whose pages start as a user who has been through the first start's walk-through: the
 * main window shows the library. A page that stores another walk-through state before its scripts
 * run keeps it.
 */
export function pastOnboarding(browser: Browser): Browser {
  const dismissed = () => {
    try {
      if (localStorage.getItem("tarno.onboarding.v2") === null) {
        localStorage.setItem(
          "tarno.onboarding.v2",
          JSON.stringify({ version: 2, dismissed: true, step: "pairing" }),
        );
      }
    } catch {
      // A page without storage of its own (about:blank) has no walk-through either.
    }
  };
  const newPage = browser.newPage.bind(browser);
  const newContext = browser.newContext.bind(browser);
  browser.newPage = async (options) => {
    const page = await newPage(options);
    await page.addInitScript(dismissed);
    return page;
  };
  browser.newContext = async (options) => {
    const context = await newContext(options);
    await context.addInitScript(dismissed);
    return context;
  };
  return browser;
}

/** A served build and one browser for the tests of a file. */
export function useBrowser(): { browser: () => Browser; url: () => string } {
  let browser: Browser | undefined;
  let site: { url: string; close: () => Promise<void> } | undefined;
  beforeAll(async () => {
    site = await serveDist();
    browser = await launchChromium();
  });
  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });
  return { browser: () => browser!, url: () => site!.url };
}

/** The colour a design token gives in a theme, as the browser reports a computed colour. */
export function tokenColour(name: string, theme: "light" | "dark"): string {
  const token = themeTokens.find((t) => t.name === name);
  if (!token) throw new Error(`no token ${name}`);
  const hex = (theme === "dark" && "dark" in token ? token.dark : token.light).slice(1);
  const full = hex.length === 3 ? [...hex].map((c) => c + c).join("") : hex;
  const [r, g, b] = [0, 2, 4].map((i) => parseInt(full.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

/** Collects the page's uncaught errors and console errors from now on. */
export function pageErrors(tab: Page): string[] {
  const errors: string[] = [];
  tab.on("pageerror", (e) => errors.push(e.message));
  tab.on("console", (m) => {
    // The browser's own icon request is not the page's.
    if (m.type() === "error" && !m.location().url.endsWith("/favicon.ico")) {
      errors.push(`${m.text()} ${m.location().url}`);
    }
  });
  return errors;
}

/** How many animations that end are still running: 0 once springs and fades have settled. */
export function runningAnimations(tab: Page): Promise<number> {
  return tab.evaluate(
    () =>
      document
        .getAnimations()
        .filter((a) => a.playState === "running" && a.effect?.getTiming().iterations !== Infinity)
        .length,
  );
}
