// The link card in Chromium, drawn from reply bytes the real core made: a site of the test's own on
// loopback, the bridge harness (with loopback opened for link previews, which only test programs
// can do, with a test name resolved to it) fetching it through the guarded fetch, and the pages' own client decoding the bytes in
// the page. A page with title, description, image and icon gets the whole card; a page with only
// an icon gets nothing. Screenshots in both themes.
import { createServer, type Server } from "node:http";
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { decodeBase64, encodeBase64 } from "@tarno/core/crypto";
import type { CallAnswer } from "../../apps/desktop/src/bridge/transport";
import {
  harnessAvailable,
  harnessTransport,
  type HarnessTransport,
} from "../../apps/desktop/src/test/harnessTransport";
import { launchChromium, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-linkcard");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

// An icon with a script in it: served as is, drawn only as a picture, so the script never runs.
const ICON = Buffer.from(
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">' +
    '<script>document.title = "icon script ran"</script>' +
    '<rect width="16" height="16" rx="3" fill="#e4572e"/><circle cx="8" cy="8" r="4" fill="#fff"/></svg>',
);

const ARTICLE = `<!doctype html><html><head>
<title>Fallback title</title>
<meta property="og:title" content="Harbour lights at dusk">
<meta property="og:description" content="Fishing boats come home as the lamps along the quay light up, one by one.">
<meta property="og:site_name" content="Fixture Harbour">
<meta property="og:image" content="/hero.png">
<link rel="icon" href="/icon.svg">
</head><body><p>Article</p></body></html>`;

const ICON_ONLY = `<!doctype html><html><head><link rel="icon" href="/icon.svg"></head>
<body><p>Nothing to say</p></body></html>`;

interface Served {
  path: string;
  userAgent: string;
}

/** The sections of a fetch_link_preview reply: JSON, image, icon. */
function sections(bytes: Uint8Array): { json: string; image: Uint8Array; icon: Uint8Array } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const parts: Uint8Array[] = [];
  let at = 0;
  for (let i = 0; i < 3; i++) {
    const length = view.getUint32(at);
    parts.push(bytes.subarray(at + 4, at + 4 + length));
    at += 4 + length;
  }
  expect(at).toBe(bytes.length);
  return { json: new TextDecoder().decode(parts[0]), image: parts[1]!, icon: parts[2]! };
}

describe.skipIf(!harnessAvailable())("link preview card from the real core's reply", () => {
  let browser: Browser;
  let pages: { url: string; close: () => Promise<void> };
  let site: Server;
  let origin = "";
  let core: HarnessTransport;
  const served: Served[] = [];
  let hero = Buffer.alloc(0);
  // Every fetch_link_preview reply the core gave, as bytes, in order.
  const replies: { url: string; bytes: Uint8Array }[] = [];

  beforeAll(async () => {
    browser = await launchChromium();
    // The 1280 × 720 picture, encoded by Chromium's own PNG encoder.
    const blank = await browser.newPage();
    const png = await blank.evaluate(() => {
      const canvas = document.createElement("canvas");
      canvas.width = 1280;
      canvas.height = 720;
      const g = canvas.getContext("2d")!;
      const sky = g.createLinearGradient(0, 0, 0, 720);
      sky.addColorStop(0, "#1d3557");
      sky.addColorStop(1, "#f4a261");
      g.fillStyle = sky;
      g.fillRect(0, 0, 1280, 720);
      g.fillStyle = "#0b132b";
      g.fillRect(0, 520, 1280, 200);
      g.fillStyle = "#ffd166";
      for (let x = 60; x < 1280; x += 140) g.fillRect(x, 470, 18, 50);
      return canvas.toDataURL("image/png").split(",")[1]!;
    });
    await blank.close();
    hero = Buffer.from(png, "base64");

    site = createServer((req, res) => {
      served.push({ path: req.url ?? "", userAgent: req.headers["user-agent"] ?? "" });
      const reply = (type: string, body: string | Buffer) =>
        res.writeHead(200, { "Content-Type": type }).end(body);
      if (req.url === "/article") reply("text/html; charset=utf-8", ARTICLE);
      else if (req.url === "/icon-only") reply("text/html", ICON_ONLY);
      else if (req.url === "/icon.svg") reply("image/svg+xml", ICON);
      else if (req.url === "/hero.png") reply("image/png", hero);
      else res.writeHead(404).end();
    });
    await new Promise<void>((ok) => site.listen(0, "127.0.0.1", ok));
    const address = site.address();
    // A name, since the pages never offer a loopback address to the core; the harness resolves
    // it to the site.
    origin = `http://card-site.test:${typeof address === "object" && address ? address.port : 0}`;

    core = harnessTransport({ allowLoopbackFetch: true, loopbackHost: "card-site.test" });
    pages = await serveFixturePage("linkcard", out);
  }, 120_000);

  afterAll(async () => {
    core?.close();
    await browser?.close();
    await pages?.close();
    await new Promise<void>((ok) => (site ? site.close(() => ok()) : ok()));
  });

  async function open(theme: string): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 420, height: 640 } });
    const errors: string[] = [];
    tab.on("pageerror", (e) => errors.push(e.message));
    await tab.addInitScript(() => {
      (window as unknown as Record<string, unknown>).__TARNO_SHELL__ = {
        platform: "linux",
        label: "main",
      };
    });
    // The page's calls go to the harness as they are; the answers come back as they were.
    await tab.exposeFunction(
      "__coreCall",
      async (
        command: string,
        body: { json: string } | { base64: string },
        headers: Record<string, string>,
      ) => {
        const answer: CallAnswer = await core.call(
          command,
          "json" in body
            ? { kind: "json", text: body.json }
            : { kind: "raw", bytes: decodeBase64(body.base64) },
          headers,
        );
        if (answer.kind !== "raw") return answer;
        const bytes = new Uint8Array(answer.bytes);
        if (command === "fetch_link_preview") {
          replies.push({
            url: (JSON.parse((body as { json: string }).json) as { url: string }).url,
            bytes,
          });
        }
        return { kind: "raw", base64: encodeBase64(bytes) };
      },
    );
    const links = [`${origin}/article`, `${origin}/icon-only`];
    const query = links.map((l) => `link=${encodeURIComponent(l)}`).join("&");
    await tab.goto(`${pages.url}/linkcard.html?theme=${theme}&${query}`);
    await tab.waitForSelector("#done", { state: "attached", timeout: 30_000 });
    await tab.waitForFunction(() =>
      [...document.images].every((img) => img.complete && img.naturalWidth > 0),
    );
    expect(errors).toEqual([]);
    expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    return tab;
  }

  it("draws title, description, image and icon from the core's bytes; an icon alone draws nothing", async () => {
    replies.length = 0;
    served.length = 0;
    const tab = await open("light");

    // The bytes the page drew from are the core's reply, laid out as the core writes it.
    expect(replies.map((r) => r.url)).toEqual([`${origin}/article`, `${origin}/icon-only`]);
    const article = sections(replies[0]!.bytes);
    expect(JSON.parse(article.json)).toEqual({
      url: `${origin}/article`,
      title: "Harbour lights at dusk",
      description: "Fishing boats come home as the lamps along the quay light up, one by one.",
      siteName: "Fixture Harbour",
      imageUrl: `${origin}/hero.png`,
      imageMime: "image/jpeg",
      faviconMime: "image/svg+xml",
    });
    expect([...article.image.subarray(0, 2)]).toEqual([0xff, 0xd8]);
    expect(Buffer.from(article.icon).equals(ICON)).toBe(true);
    const bare = sections(replies[1]!.bytes);
    expect(JSON.parse(bare.json)).toMatchObject({ title: null, description: null, imageUrl: null });
    expect(bare.image.length).toBe(0);
    expect(Buffer.from(bare.icon).equals(ICON)).toBe(true);
    // The real core fetched them: page, icon and picture, with its own User-Agent.
    expect(served.map((s) => s.path)).toEqual(
      expect.arrayContaining(["/article", "/icon.svg", "/hero.png", "/icon-only"]),
    );
    expect(new Set(served.map((s) => s.userAgent.includes("(compatible; Tarno/0.1; +")))).toEqual(
      new Set([true]),
    );

    // What the pages' decoder made of them.
    expect(await tab.evaluate(() => window.__previews)).toEqual([
      { title: "Harbour lights at dusk", image: "image/jpeg", favicon: "image/svg+xml" },
      { title: null, favicon: "image/svg+xml" },
    ]);

    const card = tab.locator('[data-link="0"] [data-testid="link-preview-card"]');
    expect(await card.count()).toBe(1);
    expect(await card.innerText()).toContain("Fixture Harbour");
    expect(await card.getByRole("button", { name: "Harbour lights at dusk" }).count()).toBe(1);
    expect(await card.innerText()).toContain("Fishing boats come home");
    const pictures = await card.locator("img").evaluateAll((imgs) =>
      (imgs as HTMLImageElement[]).map((img) => ({
        blob: img.src.startsWith("blob:"),
        natural: [img.naturalWidth, img.naturalHeight],
        shown: [img.clientWidth, img.clientHeight],
        hidden: img.getAttribute("aria-hidden"),
      })),
    );
    // The picture shrunk by the core to 640 × 360, shown at most 160 high; the icon 12 × 12.
    expect(pictures).toEqual([
      { blob: true, natural: [640, 360], shown: [pictures[0]!.shown[0], 160], hidden: null },
      { blob: true, natural: expect.any(Array), shown: [12, 12], hidden: "true" },
    ]);
    expect(pictures[1]!.natural[0]).toBeGreaterThan(0);
    // The icon is a picture only: no live SVG, frame or object anywhere, and its script never ran.
    expect(await tab.locator("svg, object, iframe, embed").count()).toBe(0);
    expect(await tab.title()).toBe("Link preview card");

    // The icon-only page: a preview with an icon, and no card at all.
    expect(await tab.locator('[data-link="1"]').innerHTML()).toBe("");
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    it(`screenshot in the ${theme} theme`, async () => {
      const tab = await open(theme);
      expect(await tab.locator('[data-testid="link-preview-card"]').count()).toBe(1);
      await tab.locator("main").screenshot({ path: `${shots}/link-preview-card-${theme}.png` });
      await tab.close();
    });
  }
});
