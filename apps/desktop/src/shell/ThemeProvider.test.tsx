// The shell context: theme sources and their precedence, the shortcut text, document state.
import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { motionTokens } from "@tarno/design-tokens";
import { supportsLinearEasing } from "../foundations/springEasing";
import {
  createStandInStore,
  installClipStore,
  type ClipStore,
  type Settings,
} from "../store/clipStore";
import { ThemeProvider, useShell } from "./ThemeProvider";
import type { Surface } from "../foundations/platform";

const checkForUpdates = vi.fn(async () => {});
vi.mock("../updates/updateCheck", () => ({
  checkForDesktopUpdateOnceDaily: () => checkForUpdates(),
}));

let store: ClipStore;
let systemDark = false;
const mediaListeners = new Set<(e: { matches: boolean }) => void>();

function stubMedia() {
  vi.stubGlobal("matchMedia", (query: string) => ({
    matches: query.includes("dark") ? systemDark : false,
    addEventListener: (_: string, l: (e: { matches: boolean }) => void) => mediaListeners.add(l),
    removeEventListener: (_: string, l: (e: { matches: boolean }) => void) =>
      mediaListeners.delete(l),
  }));
}

function Probe() {
  const shell = useShell();
  return (
    <div>
      <span data-testid="theme">{shell.theme}</span>
      <span data-testid="preference">{shell.themePreference}</span>
      <span data-testid="hotkey">{shell.hotkey}</span>
      <span data-testid="platform">{shell.platformName}</span>
      <button onClick={shell.cycleThemePreference}>cycle</button>
    </div>
  );
}

function show(settings: Settings = {}, surface: Surface = "main", search = "") {
  window.history.replaceState(null, "", `/${search}`);
  store = createStandInStore({ settings });
  installClipStore(store);
  return render(
    <ThemeProvider surface={surface}>
      <Probe />
    </ThemeProvider>,
  );
}

const text = (id: string) => screen.getByTestId(id).textContent;

beforeEach(() => {
  systemDark = false;
  mediaListeners.clear();
  stubMedia();
});

afterEach(() => {
  window.history.replaceState(null, "", "/");
  installClipStore(createStandInStore());
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("ThemeProvider", () => {
  it("keeps a page opened with theme=dark dark whatever the settings say", () => {
    show({ theme: "light" }, "main", "?theme=dark");
    expect(text("theme")).toBe("dark");
    expect(document.documentElement.dataset.theme).toBe("dark");
    act(() => void store.updateSetting("theme", "light"));
    expect(text("theme")).toBe("dark");
  });

  it("shows a settings theme of dynamic as the system theme, and follows the system", () => {
    systemDark = true;
    show({ theme: "dynamic" });
    expect([text("preference"), text("theme")]).toEqual(["system", "dark"]);
    act(() => mediaListeners.forEach((l) => l({ matches: false })));
    expect(text("theme")).toBe("light");
  });

  it("cycles system, light, dark and saves each choice", () => {
    show();
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      act(() => screen.getByText("cycle").click());
      seen.push(
        `${text("preference")}/${localStorage.getItem("tarno.theme")}/${store.getSnapshot("settings").theme}`,
      );
    }
    expect(seen).toEqual(["light/light/light", "dark/dark/dark", "system/system/system"]);
  });

  it("shows the summon shortcut from the settings, else the last one seen, else the default", () => {
    const first = show();
    expect(text("hotkey")).toBe("Ctrl+Alt+V");
    expect(text("platform")).toBe("Linux");
    first.unmount();
    localStorage.setItem("tarno.hotkey", "Super+Shift+C");
    const { unmount } = show();
    expect(text("hotkey")).toBe("Super+Shift+C");
    unmount();
    show({ hotkey: "Ctrl+Shift+Space" });
    expect(text("hotkey")).toBe("Ctrl+Shift+Space");
    expect(localStorage.getItem("tarno.hotkey")).toBe("Ctrl+Shift+Space");
  });

  it("leaves the strip page out of the settings unless its native library is off", () => {
    const { unmount } = show({ theme: "dark" }, "strip");
    expect(text("preference")).toBe("system");
    unmount();
    localStorage.setItem("tarno.nativeLibraryV2.strip", "0");
    show({ theme: "dark" }, "strip");
    expect(text("preference")).toBe("dark");
  });

  it("writes platform, theme and motion variables to the document", () => {
    show({}, "main", "?theme=light");
    const root = document.documentElement;
    expect(root.dataset.platform).toBe("linux");
    expect(root.style.getPropertyValue("--dur-slow")).toBe("220ms");
    expect(root.style.getPropertyValue("--press-scale")).toBe("0.97");
    expect(root.style.getPropertyValue("--press-spring-ease")).toBe(
      supportsLinearEasing() ? expect.stringMatching(/^linear\(0, /) : motionTokens.pressSpringEase,
    );
  });

  it("starts the daily update check five seconds after mounting", async () => {
    vi.useFakeTimers();
    checkForUpdates.mockClear();
    show();
    await act(() => vi.advanceTimersByTimeAsync(4999));
    expect(checkForUpdates).not.toHaveBeenCalled();
    await act(() => vi.advanceTimersByTimeAsync(1));
    await vi.dynamicImportSettled();
    expect(checkForUpdates).toHaveBeenCalledTimes(1);
  });

  it("refuses to serve a view outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useShell must be used within ThemeProvider");
  });
});
