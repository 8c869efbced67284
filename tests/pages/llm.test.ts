// The language model's views in Chromium over a fake core: the clip transform section, the
// Local AI panel and the models settings, word for word, in both themes.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium, pageErrors, serveFixturePage } from "./harness";

const out = resolve(import.meta.dirname, "../../build/test-artifacts/page-fixtures-llm");
const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

interface FakeWorker {
  token(text: string): void;
  done(): void;
  requests(): number;
  commands(): string[];
}

describe("language model views in Chromium", () => {
  let browser: Browser;
  let site: { url: string; close: () => Promise<void> };

  beforeAll(async () => {
    site = await serveFixturePage("llm", out);
    browser = await launchChromium();
  }, 120_000);

  afterAll(async () => {
    await browser?.close();
    await site?.close();
  });

  async function open(query: string): Promise<Page> {
    const tab = await browser.newPage({ viewport: { width: 820, height: 900 } });
    await tab.goto(`${site.url}/llm.html?${query}`);
    await tab.waitForSelector("#ready", { state: "attached" });
    return tab;
  }
  const worker = (tab: Page) => ({
    token: (text: string) =>
      tab.evaluate(
        (t) => (window as never as { fakeWorker: FakeWorker }).fakeWorker.token(t),
        text,
      ),
    done: () =>
      tab.evaluate(() => (window as never as { fakeWorker: FakeWorker }).fakeWorker.done()),
    waitForRequests: (n: number) =>
      tab.waitForFunction(
        (count) => (window as never as { fakeWorker: FakeWorker }).fakeWorker.requests() === count,
        n,
      ),
  });
  const log = (tab: Page) => tab.evaluate(() => (window as never as { llmLog: string[] }).llmLog);
  const button = (tab: Page, name: string) => tab.getByRole("button", { name, exact: true });

  describe("clip transform section", () => {
    it.each([
      ["concealed", "concealed=1"],
      ["file", "kind=file"],
      ["snippet draft", "draft=1"],
      ["blank", "blank=1"],
      ["transforms off", "enabled=0"],
    ])("shows nothing for a %s clip", async (_name, query) => {
      const tab = await open(`view=transform&${query}`);
      if (query === "enabled=0") {
        await tab.waitForFunction(() =>
          (window as never as { fakeWorker: FakeWorker }).fakeWorker
            .commands()
            .includes("llm_status"),
        );
      }
      expect(await tab.locator(".ai-transform").count()).toBe(0);
      expect(pageErrors(tab)).toEqual([]);
      await tab.close();
    });

    it("offers the download with its size while the model is missing", async () => {
      const tab = await open("view=transform&status=needs-download");
      await expect
        .poll(() => tab.locator(".ai-transform button").allInnerTexts())
        .toEqual(["Download transform model · 0.10 GB"]);
      expect(await tab.locator(".ai-transform .ai-note").innerText()).toBe(
        "Runs entirely on this device. Nothing is sent anywhere.",
      );
      await button(tab, "Download transform model · 0.10 GB").click();
      await tab.getByText("Downloading model · 0%").waitFor();
      expect(await log(tab)).toContain("download");
      await tab.close();
    });

    it("says why a short clip cannot be summarized and runs Explain", async () => {
      const tab = await open("view=transform&words=20");
      await tab.locator(".ai-transform-hint").waitFor();
      expect(await tab.locator(".ai-transform-hint").innerText()).toBe(
        "This clip is already short; there is nothing to summarize.",
      );
      expect(await button(tab, "Summarize").isDisabled()).toBe(true);
      await button(tab, "Explain").click();
      await worker(tab).waitForRequests(1);
      expect(await log(tab)).toEqual(["transform 480"]);
      await tab.close();
    });

    it.each(["light", "dark"] as const)(
      "keeps the text so far on Stop and saves it (%s)",
      async (theme) => {
        const tab = await open(`view=transform&theme=${theme}`);
        await button(tab, "Summarize").click();
        const w = worker(tab);
        await w.waitForRequests(1);
        await w.token("The build ships ");
        await w.token("on Friday");
        await tab.getByText("The build ships on Friday").waitFor();
        expect(await tab.locator(".ai-caret").count()).toBe(1);
        await tab.screenshot({ path: resolve(shots, `llm-transform-running-${theme}.png`) });
        await button(tab, "Stop").click();
        await button(tab, "Save as new clip").waitFor();
        expect(await tab.locator(".ai-transform-output").innerText()).toBe(
          "The build ships on Friday",
        );
        expect(await tab.getByRole("alert").count()).toBe(0);
        await button(tab, "Save as new clip").click();
        await button(tab, "Saved as new clip").waitFor();
        expect(await log(tab)).toEqual([
          "transform 320",
          "cancel true",
          'save summarize SmolLM2-135M-Instruct.Q4_1 "The build ships on Friday"',
        ]);
        await tab.screenshot({ path: resolve(shots, `llm-transform-saved-${theme}.png`) });
        await tab.close();
      },
    );

    it("names the tone in Regenerate", async () => {
      const tab = await open("view=transform");
      await button(tab, "Change tone").click();
      await button(tab, "Casual").click();
      const w = worker(tab);
      await w.waitForRequests(1);
      await w.token("Hey, it ships Friday!");
      await w.done();
      await button(tab, "Regenerate make it casual").waitFor();
      expect(await log(tab)).toEqual(["transform 1024"]);
      await tab.close();
    });

    it("names a saved long prompt by its first 42 characters", async () => {
      const tab = await open("view=transform");
      await button(tab, "Custom").click();
      const prompt = "Rewrite this as a short, friendly note to the team";
      expect(prompt).toHaveLength(50);
      await tab.getByPlaceholder("Tell the model what to do with this clip…").fill(prompt);
      await button(tab, "Save prompt").click();
      const chip = tab.locator(".ai-saved-prompt .ai-chip");
      expect(await chip.innerText()).toBe(`${prompt.slice(0, 42)}…`);
      expect(await chip.getAttribute("title")).toBe(prompt);
      expect(await button(tab, "Saved").isDisabled()).toBe(true);
      expect(
        await tab.getByRole("button", { name: `Forget prompt ${prompt.slice(0, 42)}…` }).count(),
      ).toBe(1);
      await tab.close();
    });
  });

  describe("Local AI panel", () => {
    it.each(["light", "dark"] as const)(
      "leaves out what does not fit and says so (%s)",
      async (theme) => {
        const tab = await open(`view=localai&theme=${theme}`);
        await tab.getByText("Local AI · 2 of 3 source clips").waitFor();
        await tab.locator(".library-ai-warning").waitFor();
        expect(await tab.locator(".library-ai-warning").innerText()).toBe(
          "1 clip didn't fit and was left out. Results cover only the clips listed above.",
        );
        await button(tab, "summarize").click();
        const w = worker(tab);
        await w.waitForRequests(1);
        await w.token("Both notes agree [SOURCE clip-1] [SOURCE clip-3].");
        await w.done();
        await button(tab, "Save as new clip").click();
        await button(tab, "Saved").waitFor();
        expect((await log(tab)).at(-1)).toBe(
          'save multi-summarize SmolLM2-135M-Instruct.Q4_1 clip-1,clip-3 "Both notes agree [SOURCE clip-1] [SOURCE clip-3]."',
        );
        await tab.screenshot({ path: resolve(shots, `llm-localai-${theme}.png`) });
        await tab.close();
      },
    );

    it("cuts a single long clip short", async () => {
      const tab = await open("view=localai&blocks=8000");
      await tab.getByText("Local AI · 1 of 1 source clips").waitFor();
      expect(await tab.locator(".library-ai-warning").innerText()).toBe(
        "1 clip was too long and got cut short. Results cover only the clips listed above.",
      );
      await tab.close();
    });
  });

  describe("models settings", () => {
    const card = (tab: Page, name: string) => tab.getByRole("region", { name, exact: true });

    it("offers an update for another release and names both", async () => {
      const tab = await open("view=models&release=2025.11-support-0");
      const support = card(tab, "Support models");
      await support.getByText("Update available").waitFor();
      expect(await support.locator("dd").allTextContents()).toContain(
        "2025.11-support-0 installed · 2026.07-support-1 available",
      );
      expect(await support.locator("dd").allTextContents()).toContain(
        "System text recognition (Tesseract) · on-device, no download · eng",
      );
      expect(await button(tab, "Update model").count()).toBe(1);
      await tab.close();
    });

    it.each([
      [16, "Quality"],
      [8, "Balanced"],
      [4, "Lite"],
    ])("puts Best fit on the preset for %s GB", async (mem, label) => {
      const tab = await open(`view=models&mem=${mem}`);
      const badge = tab.locator(".ai-preset", { has: tab.locator(".ai-badge") });
      await badge.waitFor();
      expect(await badge.count()).toBe(1);
      expect(await badge.innerText()).toContain(label);
      expect(await tab.getByText("CPU recommendation ·").innerText()).toBe(
        `CPU recommendation · ${mem}.00 GB system memory`,
      );
      await tab.close();
    });

    it.each(["light", "dark"] as const)(
      "re-verifies seven files and names the damaged one (%s)",
      async (theme) => {
        const tab = await open(`view=models&llmOk=0&rollback=embeddings&theme=${theme}`);
        const storage = card(tab, "Storage");
        await storage.getByRole("button", { name: "Re-verify" }).click();
        await storage.getByRole("status").waitFor();
        expect(await storage.getByRole("status").innerText()).toBe(
          "1 of 7 files failed: llm/SmolLM2-135M-Instruct.Q4_1.gguf. Delete and re-download.",
        );
        // Only the embeddings copy was kept: the support models cannot roll back.
        expect(
          await card(tab, "Support models").getByRole("button", { name: "Rollback" }).isDisabled(),
        ).toBe(true);
        await tab.screenshot({ path: resolve(shots, `llm-models-${theme}.png`), fullPage: true });
        await tab.close();
      },
    );
  });
});
