// The heads-up display page in Chromium over a fake core: which message it draws, the actions
// under the pointer, the size it reports, and how a saved clip and an error look in both themes.
import { mkdirSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { useBrowser } from "./harness";
import { callsOf, deliver, installFakeCore, type FakeCoreOptions } from "./fakeCore";

const shots = resolve(import.meta.dirname, "../../build/test-artifacts/pages");
mkdirSync(shots, { recursive: true });

const savedClip = (seq: number, title = "Quarterly notes") => ({
  kind: "saved",
  title: "Clip saved",
  detail: null,
  icon: null,
  clip: { id: "clip-000042", kind: "code", title, preview: "const total = 42;" },
  timeoutMs: 20000,
  seq,
});

const errorMessage = (seq: number) => ({
  kind: "error",
  title: "Couldn’t save that",
  detail: "Copy it again to retry",
  icon: "warning",
  clip: null,
  timeoutMs: 20000,
  seq,
});

interface Resize {
  width: number;
  height: number;
  hitWidth: number;
  hitHeight: number;
  hitTop: number;
}

describe("heads-up display", () => {
  const { browser, url } = useBrowser();

  async function openToast(options: Partial<FakeCoreOptions> = {}, theme = "light") {
    const tab = await browser().newPage({ viewport: { width: 720, height: 140 } });
    const errors: string[] = [];
    tab.on("pageerror", (error) => errors.push(error.message));
    await installFakeCore(tab, { clips: 0, label: "toast", ...options });
    await tab.goto(`${url()}/toast.html?theme=${theme}`);
    await tab.locator(".hud-root").waitFor({ state: "attached" });
    return { tab, errors };
  }

  const title = (tab: Page) => tab.locator(".hud-title").textContent();
  const resizes = async (tab: Page) => (await callsOf(tab, "resize_hud")) as Resize[];
  const panelSize = (tab: Page) =>
    tab
      .locator(".hud-panel")
      .evaluate((el: HTMLElement) => ({ width: el.offsetWidth, height: el.offsetHeight }));
  // Lets the page run its effects and one frame of layout and resize observers.
  const settle = (tab: Page) =>
    tab.evaluate(
      () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))),
    );
  const expectedReport = (panel: { width: number; height: number }): Resize => ({
    width: panel.width + 52,
    height: panel.height + 52,
    hitWidth: panel.width,
    hitHeight: panel.height,
    hitTop: 10,
  });
  // The last report, once it matches the panel as it is now drawn (the face may still load).
  async function settledReport(tab: Page): Promise<{ size: Resize; count: number }> {
    await tab.evaluate(() => document.fonts.ready);
    await expect
      .poll(async () => {
        await settle(tab);
        const all = await resizes(tab);
        return [all[all.length - 1], expectedReport(await panelSize(tab))];
      })
      .toSatisfy(([last, expected]) => JSON.stringify(last) === JSON.stringify(expected));
    const all = await resizes(tab);
    return { size: all[all.length - 1]!, count: all.length };
  }

  it("draws the pending message at start, ignores a stale one and follows dismissals", async () => {
    const { tab, errors } = await openToast({ hudPending: savedClip(4) });
    await expect.poll(() => title(tab)).toBe("Quarterly notes");
    expect(await tab.locator(".hud-detail").textContent()).toBe("Clip saved");
    const panel = tab.getByRole("status");
    expect(await panel.getAttribute("aria-live")).toBe("polite");
    expect(await panel.getAttribute("data-state")).toBe("in");
    expect(await tab.locator(".hud-kind-badge").getAttribute("data-clip-kind")).toBe("code");

    // The same number from the event that carried it, and an older one: both ignored.
    await deliver(tab, "tarno://hud", savedClip(4, "Same again"));
    await deliver(tab, "tarno://hud", errorMessage(3));
    await settle(tab);
    expect(await title(tab)).toBe("Quarterly notes");

    // A dismissal keeps it drawn, going out; its payload is not compared.
    await tab.locator(".hud-panel").evaluate((el) => el.setAttribute("data-marked", ""));
    await deliver(tab, "tarno://hud-dismiss", 99);
    await expect.poll(() => panel.getAttribute("data-state")).toBe("out");
    expect(await title(tab)).toBe("Quarterly notes");

    // The next message: a new panel, with the message's own glyph and lines.
    await deliver(tab, "tarno://hud", errorMessage(5));
    await expect.poll(() => title(tab)).toBe("Couldn’t save that");
    expect(await tab.locator(".hud-detail").textContent()).toBe("Copy it again to retry");
    expect(await tab.locator(".hud-badge").getAttribute("data-kind")).toBe("warning");
    expect(await panel.getAttribute("data-state")).toBe("in");
    expect(await tab.locator(".hud-panel[data-marked]").count()).toBe(0);
    // A payload that is no message changes nothing.
    await deliver(tab, "tarno://hud", { kind: "saved", seq: 9 });
    await settle(tab);
    expect(await title(tab)).toBe("Couldn’t save that");
    expect(errors).toEqual([]);
    await tab.close();
  });

  it("a page that cannot read the pending message still shows the next one", async () => {
    const { tab, errors } = await openToast({ failing: ["hud_pending", "resize_hud"] });
    await settle(tab);
    expect(await tab.locator(".hud-panel").count()).toBe(0);
    await deliver(tab, "tarno://hud", { kind: "saving", title: "Saving clip…" });
    await expect.poll(() => title(tab)).toBe("Saving clip…");
    expect(await tab.locator(".hud-spinner").count()).toBe(1);
    expect(await resizes(tab)).not.toHaveLength(0);
    expect(errors).toEqual([]);
    await tab.close();
  });

  it("the pointer on the bar shows the actions; a pointer-down runs one without the focus", async () => {
    const { tab } = await openToast({ hudPending: savedClip(7) });
    await expect.poll(() => title(tab)).toBe("Quarterly notes");
    const button = (name: string) => tab.getByRole("button", { name });
    expect(await tab.getByRole("button").count()).toBe(0);

    await deliver(tab, "tarno://hud-hover", true);
    await button("Pin").waitFor();
    expect(await tab.getByRole("button").allTextContents()).toEqual([
      "Pin",
      "Open in Tarno",
      "Delete",
      "Dismiss",
    ]);

    for (const [name, expected] of [
      ["Pin", { action: "pin", clipId: "clip-000042" }],
      ["Dismiss", { action: "dismiss", clipId: null }],
    ] as const) {
      const box = (await button(name).boundingBox())!;
      await tab.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const before = (await callsOf(tab, "hud_action")).length;
      await tab.mouse.down();
      // It acts on the press, not on the click that would follow the release.
      await expect
        .poll(async () => (await callsOf(tab, "hud_action")).slice(before))
        .toEqual([expected]);
      await tab.mouse.up();
      expect((await callsOf(tab, "hud_action")).length).toBe(before + 1);
      expect(await tab.evaluate(() => document.activeElement === document.body)).toBe(true);
    }
    await tab.mouse.move(5, 135);

    await deliver(tab, "tarno://hud-hover", false);
    await expect.poll(() => tab.getByRole("button").count()).toBe(0);
    // Only a saved clip with an id offers more than dismissing.
    await deliver(tab, "tarno://hud", { ...errorMessage(8) });
    await deliver(tab, "tarno://hud-hover", true);
    await expect.poll(() => tab.getByRole("button").allTextContents()).toEqual(["Dismiss"]);
    await tab.close();
  });

  it("reports the measured panel and repeats a size only for a new panel", async () => {
    const { tab } = await openToast();
    await deliver(tab, "tarno://hud", savedClip(1));
    await expect.poll(() => title(tab)).toBe("Quarterly notes");
    const first = await settledReport(tab);
    expect(first.size.hitWidth).toBeGreaterThan(100);
    // The panel sits where the core's pointer test looks for it: 10 px down, centred.
    const box = (await tab.locator(".hud-panel").boundingBox())!;
    await expect.poll(async () => (await tab.locator(".hud-panel").boundingBox())!.y).toBe(10);
    expect(Math.abs(box.x + box.width / 2 - 360)).toBeLessThanOrEqual(1);
    // Consecutive reports always differ.
    const keys = (await resizes(tab)).map((s) => `${s.width}x${s.height}x${s.hitWidth}`);
    expect(keys.every((key, i) => i === 0 || key !== keys[i - 1])).toBe(true);

    // The panel does not follow the window: a narrower one sends nothing.
    await tab.setViewportSize({ width: 700, height: 140 });
    await settle(tab);
    expect(await resizes(tab)).toHaveLength(first.count);

    // The actions widen the panel: one report of the new size, then back.
    await deliver(tab, "tarno://hud-hover", true);
    await expect.poll(async () => (await resizes(tab)).length).toBe(first.count + 1);
    expect((await resizes(tab))[first.count]).toEqual(expectedReport(await panelSize(tab)));
    await deliver(tab, "tarno://hud-hover", false);
    await expect.poll(async () => (await resizes(tab)).length).toBe(first.count + 2);
    expect((await resizes(tab))[first.count + 1]).toEqual(first.size);

    // A new message of the same size is a new panel: it reports again.
    await deliver(tab, "tarno://hud", savedClip(2));
    await expect.poll(async () => (await resizes(tab)).length).toBe(first.count + 3);
    expect((await resizes(tab))[first.count + 2]).toEqual(first.size);
    await tab.close();
  });

  for (const theme of ["light", "dark"]) {
    for (const [name, message] of [
      ["saved-clip", savedClip(1)],
      ["error", errorMessage(1)],
    ] as const) {
      it(`looks right: ${name}, ${theme} theme`, async () => {
        const { tab, errors } = await openToast({ hudPending: message }, theme);
        await tab.locator(".hud-panel").waitFor();
        await tab.evaluate(() => document.fonts.ready);
        await expect
          .poll(() => tab.locator(".hud-panel").evaluate((el) => getComputedStyle(el).opacity))
          .toBe("1");
        expect(await tab.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
        // A dark bar on a transparent page.
        const colors = await tab.evaluate(() => ({
          page: getComputedStyle(document.body).backgroundColor,
          bar: getComputedStyle(document.querySelector(".hud-panel")!).backgroundColor,
        }));
        expect(colors).toEqual({ page: "rgba(0, 0, 0, 0)", bar: "rgb(0, 0, 0)" });
        if (name === "saved-clip") await deliver(tab, "tarno://hud-hover", true);
        await settle(tab);
        await tab.screenshot({ path: `${shots}/hud-${name}-${theme}.png` });
        expect(errors).toEqual([]);
        await tab.close();
      });
    }
  }
});
