// The card kit in Chromium: a card of every kind and face, and every empty state, in the light
// and the dark theme, with what each card's art draws checked and a screenshot of each theme.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { clipTypeColors } from "@tarno/design-tokens";
import { launchChromium, pageErrors, serveFixturePage, tokenColour } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-cards");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const rgb = (hex: string) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
};

describe("clip cards and empty states", () => {
  let browser: Browser;
  let pages: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    browser = await launchChromium();
    pages = await serveFixturePage("cards", out);
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await pages?.close();
  });

  async function open(theme: "light" | "dark"): Promise<{ tab: Page; errors: string[] }> {
    const tab = await browser.newPage({ viewport: { width: 1200, height: 900 } });
    const errors = pageErrors(tab);
    await tab.goto(`${pages.url}/cards.html?theme=${theme}`);
    await tab.waitForSelector("#done", { state: "attached" });
    // The picture card's thumbnail comes from the page's store after the first draw.
    await tab.locator('[data-card="image"] img.kit-art-fill').waitFor();
    // The code card is coloured once the highlighter, loaded by the first code drawn, is in.
    await tab.locator('[data-card="code"] .hljs-comment').first().waitFor();
    return { tab, errors };
  }

  for (const theme of ["light", "dark"] as const) {
    it(`draws every kind in the ${theme} theme`, async () => {
      const { tab, errors } = await open(theme);
      expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
      const seen = await tab.evaluate(() => {
        const cards = [...document.querySelectorAll<HTMLElement>("[data-card]")];
        return Object.fromEntries(
          cards.map((holder) => {
            const art = holder.querySelector<HTMLElement>(".kit-art")!;
            const colour = holder.querySelector<HTMLElement>(".kit-colour");
            const box = holder.querySelector(".kit-card")!.getBoundingClientRect();
            return [
              holder.dataset.card,
              {
                art: art.dataset.art,
                first: holder.querySelector(".kit-line-first")!.textContent,
                second: holder.querySelector(".kit-line-second")?.textContent ?? null,
                size: [Math.round(box.width), Math.round(box.height)],
                images: holder.querySelectorAll("img").length,
                colour: colour
                  ? [getComputedStyle(colour).backgroundColor, getComputedStyle(colour).color]
                  : null,
                marks: [...holder.querySelectorAll("mark.search-hit")].map((m) => m.textContent),
                comment: holder.querySelectorAll(".kit-code-line .hljs-comment").length,
                numbers: holder.querySelectorAll(".kit-code-number").length,
                pin: holder.querySelector('[aria-label="Pinned"]') !== null,
                text: holder.querySelector(".kit-art")!.textContent,
              },
            ];
          }),
        );
      });

      for (const face of Object.values(seen)) expect(face.size).toEqual([208, 180]);
      expect(seen.text).toMatchObject({ art: "text", first: "Text", pin: true });
      expect(seen.address).toMatchObject({
        art: "address",
        first: "221B Baker Street, London NW1 6XE",
      });
      expect(seen.link).toMatchObject({
        art: "link",
        first: "example.com",
        second: "example.com/pricing",
      });
      // Five lines fit beside a 42-pixel plate: the comment's two lines keep its colour.
      expect(seen.code).toMatchObject({ art: "code", first: "Code", comment: 2, numbers: 5 });
      expect(seen.image).toMatchObject({ art: "image", images: 1 });
      expect(seen.heic).toMatchObject({ art: "image", images: 0, text: "HEIC" });
      expect(seen.file).toMatchObject({ art: "file", text: "PDF" });
      expect(seen.template).toMatchObject({ art: "template", first: "Snippet" });
      expect(seen.white!.colour).toEqual(["rgb(255, 255, 255)", "rgb(15, 26, 38)"]);
      expect(seen.dark!.colour).toEqual(["rgb(34, 34, 34)", "rgb(255, 255, 255)"]);
      expect(seen.black!.colour).toEqual(["rgb(0, 0, 0)", "rgb(255, 255, 255)"]);
      expect(seen.secret).toMatchObject({ art: "secret", first: "API token", text: "••••••" });
      expect(seen["concealed-image"]).toMatchObject({
        art: "secret",
        first: "Auth token",
        images: 0,
      });
      expect(seen.search).toMatchObject({ first: "Text", second: "Title matched", marks: [] });

      // The tiles take the kind's colours of the theme.
      const tile = await tab
        .locator('[data-card="file"] .kit-tile')
        .evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor]);
      const file = clipTypeColors.file;
      expect(tile[0]).toBe(rgb(theme === "dark" ? file.darkText : file.accent));
      // The map's land changes with the theme.
      expect(
        await tab
          .locator('[data-card="address"] .kit-map')
          .evaluate((el) => getComputedStyle(el).backgroundColor),
      ).toBe(theme === "dark" ? "rgb(26, 34, 49)" : "rgb(241, 238, 231)");

      const empty = await tab.evaluate(() =>
        [...document.querySelectorAll<HTMLElement>(".kit-empty")].map((state) => ({
          kind: state.dataset.empty,
          tone: state.dataset.tone,
          title: state.querySelector(".kit-empty-title")!.textContent,
        })),
      );
      expect(empty).toHaveLength(17);
      expect(empty).toContainEqual({
        kind: "empty-collection",
        tone: "neutral",
        title: "Nothing in Work yet",
      });
      expect(empty).toContainEqual({ kind: "empty-type", tone: "neutral", title: "No links yet" });
      expect(empty).toContainEqual({
        kind: "device-unpaired",
        tone: "danger",
        title: "This device was removed",
      });
      expect(empty.filter((state) => state.tone === "warn").map((s) => s.kind)).toEqual([
        "offline",
        "sync-paused",
      ]);
      expect(await tab.locator('[data-empty="empty-library"] .kit-empty-pill').innerText()).toBe(
        "Waiting for your first clip",
      );
      expect(
        await tab
          .locator(".kit-empty-title")
          .first()
          .evaluate((el) => getComputedStyle(el).color),
      ).toBe(tokenColour("--text-strong", theme));

      await tab.screenshot({ path: `${shots}/cards-${theme}.png`, fullPage: true });
      expect(errors).toEqual([]);
      await tab.close();
    });
  }
});
