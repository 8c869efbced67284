// The main window's frame: caption regions in physical pixels, the quiet first second of a pending
// library, the release of a long-hidden window, and the title bar's buttons.
import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { installClipStore, createStandInStore } from "../store/clipStore";
import { measureCaptionRegions, toPhysical } from "./captionRegions";
import { LibraryPending } from "./loading";
import { HIDDEN_LONG_MS, RELEASE_AFTER_MS, useHiddenLong } from "./hiddenRelease";
import { ThemeProvider } from "./ThemeProvider";
import { TitleBar } from "./TitleBar";

const presence = vi.hoisted(() => {
  let presented = false;
  const listeners = new Set<(value: boolean) => void>();
  return {
    set(value: boolean) {
      presented = value;
      for (const l of [...listeners]) l(value);
    },
    reset(value: boolean) {
      presented = value;
      listeners.clear();
    },
    module: {
      isPresented: () => presented,
      onPresenceChange: (l: (value: boolean) => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      },
      startPresenceTracking: () => {},
    },
  };
});
vi.mock("../foundations/presence", () => presence.module);

let shell: FakeShell | null = null;
afterEach(() => {
  shell?.restore();
  shell = null;
  vi.useRealTimers();
});

describe("caption regions", () => {
  it("scales each edge by the window's scale factor and rounds it", () => {
    // A 46 x 40 button at CSS x = 1014 on a display at 150 %.
    expect(toPhysical({ left: 1014, top: 0, right: 1060, bottom: 40 }, 1.5)).toEqual({
      left: 1521,
      top: 0,
      right: 1590,
      bottom: 60,
    });
  });

  it("measures nothing until all five elements exist", () => {
    const el = document.createElement("div");
    const all = { minimize: el, maximize: el, close: el, drag: el, dragRight: el };
    expect(measureCaptionRegions({ ...all, dragRight: null }, 1, false)).toBeNull();
    expect(measureCaptionRegions(all, 2, true)).toMatchObject({ scaleFactor: 2, dark: true });
  });
});

describe("LibraryPending", () => {
  it("stays an empty busy element for its first second, then says it is opening", () => {
    vi.useFakeTimers();
    const { container } = render(<LibraryPending loading />);
    expect(container.firstElementChild?.getAttribute("aria-busy")).toBe("true");
    expect(container.textContent).toBe("");
    act(() => void vi.advanceTimersByTime(999));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole("status").textContent).toBe(" Opening your library…");
  });
});

function HiddenProbe() {
  return <p data-testid="probe">{String(useHiddenLong())}</p>;
}

describe("hidden-window release", () => {
  let released = 0;
  beforeEach(() => {
    released = 0;
    vi.useFakeTimers();
    shell = fakeShell({ purge_webview_memory: () => null });
    installClipStore({ ...createStandInStore(), releaseImageCaches: () => void released++ });
  });
  const state = () => screen.getByTestId("probe").textContent;
  const purges = () => shell!.commands().filter((c) => c === "purge_webview_memory").length;
  const advance = async (ms: number) => act(async () => void vi.advanceTimersByTime(ms));

  it("a window never shown is hidden long from its first draw and releases a second later", async () => {
    presence.reset(false);
    render(<HiddenProbe />);
    expect(state()).toBe("true");
    await advance(RELEASE_AFTER_MS - 1);
    expect([released, purges()]).toEqual([0, 0]);
    await advance(1);
    expect([released, purges()]).toEqual([1, 1]);
  });

  it("showing the window cancels the release, and a short show restarts the 30 s count", async () => {
    presence.reset(false);
    render(<HiddenProbe />);
    await advance(500);
    act(() => presence.set(true));
    expect(state()).toBe("false");
    await advance(RELEASE_AFTER_MS);
    expect(released).toBe(0);

    act(() => presence.set(false));
    await advance(HIDDEN_LONG_MS - 10_000);
    act(() => presence.set(true)); // shown for less than 30 s
    await advance(5_000);
    act(() => presence.set(false));
    await advance(HIDDEN_LONG_MS - 1);
    expect(state()).toBe("false");
    await advance(1);
    expect(state()).toBe("true");
    await advance(RELEASE_AFTER_MS);
    expect([released, purges()]).toEqual([1, 1]);
  });
});

describe("title bar", () => {
  it("on Linux has the mark, the title and compact Minimize, Maximize and Close", async () => {
    shell = fakeShell({ __window_is_maximized: () => false, __window_start_drag: () => null });
    render(
      <ThemeProvider surface="main">
        <TitleBar title="Tarno" />
      </ThemeProvider>,
    );
    const bar = screen.getByTestId("title-bar");
    const buttons = [...bar.querySelectorAll("button.win-ctrl")];
    expect(
      buttons.map((b) => [b.getAttribute("aria-label"), b.classList.contains("compact")]),
    ).toEqual([
      ["Minimize", true],
      ["Maximize", true],
      ["Close", true],
    ]);
    expect(bar.querySelector("[data-close]")?.getAttribute("title")).toBe("Close");
    expect(screen.getByRole("img", { name: "Tarno" })).toBeTruthy();
    // A press on a caption button never starts a drag; a press on the bar does.
    await act(async () => void fireEvent.mouseDown(buttons[0]!, { button: 0 }));
    expect(shell.commands()).not.toContain("__window_start_drag");
    await act(async () => void fireEvent.mouseDown(bar, { button: 0, detail: 1 }));
    expect(shell.commands()).toContain("__window_start_drag");
  });

  it("on Windows sends its caption regions and shows Restore once the window is maximized", async () => {
    let maximized = false;
    shell = fakeShell(
      {
        __window_is_maximized: () => maximized,
        set_windows_caption_regions: () => true,
      },
      { platform: "windows", label: "main" },
    );
    render(
      <ThemeProvider surface="main">
        <TitleBar title="Tarno" />
      </ThemeProvider>,
    );
    await act(async () => {});
    const sent = shell.calls.find((c) => c.command === "set_windows_caption_regions");
    expect(Object.keys((sent?.args as { regions: object }).regions).sort()).toEqual(
      ["close", "dark", "drag", "dragRight", "maximize", "minimize", "scaleFactor"].sort(),
    );
    maximized = true; // the system maximized it (a double click on the drag region)
    await act(async () => void window.dispatchEvent(new Event("resize")));
    expect(screen.getByRole("button", { name: "Restore" })).toBeTruthy();
  });
});
