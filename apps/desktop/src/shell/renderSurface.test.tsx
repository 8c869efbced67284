// Page start of each surface: what renders, what the document is told, and what keeps running
// when a view fails.
import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { HudWindow } from "../views/HudWindow";
import { MainPage, StripPage } from "../views/pages";
import { renderIndexPage, renderSurface } from "./renderSurface";
import { showToast } from "./toast";

let root: Root | null = null;

// A lazily loaded view is compiled on its first import, which on a busy machine takes seconds.
const mainView = () =>
  screen.findByRole("searchbox", { name: "Search clips" }, { timeout: 15_000 });
const stripDialog = () => screen.findByRole("dialog", { name: "Paste strip" }, { timeout: 15_000 });
let shell: FakeShell | null = null;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  shell?.restore();
  shell = null;
  window.history.replaceState(null, "", "/");
  vi.restoreAllMocks();
});

async function start(run: () => Root | null) {
  await act(async () => {
    root = run();
  });
}

describe("renderSurface", () => {
  it("shows the main window's loading shell, then its view", async () => {
    act(() => {
      root = renderSurface(MainPage, "main");
    });
    const loading = screen.getByRole("status");
    expect(loading.className).toBe("main-shell-loading");
    expect(loading.textContent).toBe(" Opening your library…");
    expect(loading.querySelector(".spinner")?.getAttribute("aria-hidden")).toBe("true");
    expect(await mainView()).toBeTruthy();
    const html = document.documentElement;
    expect([html.dataset.surface, html.dataset.platform, html.lang]).toEqual([
      "main",
      "linux",
      "en-US",
    ]);
    expect(document.body.style.background).toBe("transparent");
    expect(performance.getEntriesByName("tarno:main:renderer-start")).not.toHaveLength(0);
    // The main view loads on demand: under load its import alone can take seconds.
  }, 20_000);

  it("shows nothing in the strip until its view has loaded", async () => {
    act(() => {
      root = renderSurface(StripPage, "strip");
    });
    expect(document.getElementById("root")!.textContent).toBe("");
    expect(await stripDialog()).toBeTruthy();
    expect(document.documentElement.dataset.surface).toBe("strip");
  });

  it("gives the heads-up page a transparent body and no toast host", async () => {
    await start(() => renderSurface(HudWindow, "toast"));
    // Nothing to say yet: the bar's root, no bar.
    expect(document.querySelector(".hud-root")).not.toBeNull();
    expect(document.querySelector(".hud-panel")).toBeNull();
    expect(document.body.style.background).toBe("transparent");
    act(() => showToast("Copied"));
    expect(document.querySelector(".global-toast")).toBeNull();
  });

  it("shows the error screen for a view that throws, and the toast host keeps working", async () => {
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    function Broken(): never {
      throw new Error("view exploded");
    }
    await start(() => renderSurface(Broken, "main"));
    const alert = screen.getByRole("alert");
    expect(alert.querySelector("h1")?.textContent).toBe("Tarno couldn’t draw this window");
    expect(alert.textContent).toContain("Your clips are safe. Reload the window to carry on.");
    expect(screen.getByRole("button", { name: "Reload window" }).dataset.variant).toBe("primary");
    expect(alert.querySelector("details")?.open).toBe(false);
    expect(alert.querySelector("details pre")?.textContent).toBe("view exploded");
    expect(logged).toHaveBeenCalledWith(
      "Tarno could not draw this window",
      expect.objectContaining({ message: "view exploded" }),
      expect.any(String),
    );
    act(() => showToast("Still here"));
    expect(document.querySelector(".global-toast")?.textContent).toBe("Still here");
  });

  it("inside the shell, tracks presence, syncs settings and then says it is ready", async () => {
    shell = fakeShell({ window_presented: () => true });
    await start(() => renderSurface(MainPage, "main"));
    await mainView();
    await vi.waitFor(() => expect(shell!.commands()).toContain("__bridge_ready"));
    const commands = shell.commands();
    expect(commands).toContain("window_presented");
    expect(commands.filter((c) => c === "__bridge_ready")).toHaveLength(1);
    // The page's listeners and settings pushes come before the shell releases held events.
    expect(commands.indexOf("__bridge_ready")).toBeGreaterThan(
      commands.indexOf("set_strip_opens_focused"),
    );
    expect(
      shell.calls.filter((c) => c.command.startsWith("set_")).map((c) => [c.command, c.args]),
    ).toEqual([
      ["set_hud_enabled", { enabled: false }],
      ["set_hud_position", { position: "top" }],
      ["set_strip_opens_focused", { focused: true }],
    ]);
  });
});

describe("context menu", () => {
  function rightClick(target: Element): boolean {
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it("is suppressed on plain text but allowed in fields and on a selection", async () => {
    await start(() => renderSurface(HudWindow, "toast"));
    document.body.insertAdjacentHTML(
      "beforeend",
      '<p id="plain">Plain text</p><input id="field"><div id="edit" contenteditable="true"><b id="inner">x</b></div>',
    );
    const plain = document.getElementById("plain")!;
    expect(rightClick(plain)).toBe(true);
    expect(rightClick(document.getElementById("field")!)).toBe(false);
    expect(rightClick(document.getElementById("inner")!)).toBe(false);
    const range = document.createRange();
    range.selectNodeContents(plain);
    window.getSelection()!.addRange(range);
    expect(rightClick(plain)).toBe(false);
    window.getSelection()!.removeAllRanges();
  });
});

describe("renderIndexPage", () => {
  it.each([
    ["", "main", "var(--app-bg)"],
    ["?window=strip", "strip", "transparent"],
  ])("with %j renders the %s view", async (search, surface, background) => {
    window.history.replaceState(null, "", `/${search}`);
    await start(() => renderIndexPage(MainPage, StripPage));
    if (surface === "strip") expect(await stripDialog()).toBeTruthy();
    else expect(await mainView()).toBeTruthy();
    expect(document.documentElement.dataset.surface).toBe(surface);
    expect(document.body.style.background).toBe(background);
  });
});
