// Start-up detection: locale, platform, window, theme preference and shortcut display.
import { afterEach, describe, expect, it, vi } from "vitest";
import { formatAccelerator, stripKeyHints } from "../shell/accelerator";
import {
  applyLocale,
  detectPlatform,
  hasShellBridge,
  initialThemePreference,
  isDesktopShell,
  pagePlatform,
  pageWindow,
  systemTheme,
} from "./detect";

function at(search: string) {
  window.history.replaceState(null, "", `/${search}`);
}

afterEach(() => {
  at("");
  delete window.__TARNO_SHELL__;
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe("applyLocale", () => {
  it.each([
    ["?locale=%20he-IL%20", ["de-DE"], "he-IL", "rtl"],
    ["?locale=%20", ["de-DE"], "de-DE", "ltr"],
    ["", [], "fr", "ltr"],
  ])("with %j and languages %j uses %s", (search, languages, locale, dir) => {
    at(search);
    vi.spyOn(navigator, "languages", "get").mockReturnValue(languages);
    vi.spyOn(navigator, "language", "get").mockReturnValue("fr");
    expect(applyLocale()).toBe(locale);
    expect(document.documentElement.lang).toBe(locale);
    expect(document.documentElement.dir).toBe(dir);
  });
});

describe("platform", () => {
  it("takes the shell's word and never the user agent's", () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("Mozilla/5.0 (Macintosh; Windows)");
    expect(detectPlatform()).toBe("linux");
    window.__TARNO_SHELL__ = { platform: "windows", label: "main" };
    expect(detectPlatform()).toBe("windows");
    window.__TARNO_SHELL__ = { platform: "beos", label: "main" };
    expect(detectPlatform()).toBe("linux");
  });

  it("lets the page address choose a known platform", () => {
    window.__TARNO_SHELL__ = { platform: "linux", label: "main" };
    at("?platform=macos");
    expect(pagePlatform()).toBe("macos");
    at("?platform=amiga");
    expect(pagePlatform()).toBe("linux");
  });

  it("tells a well-formed shell from a mere bridge object", () => {
    expect([isDesktopShell(), hasShellBridge()]).toEqual([false, false]);
    window.__TARNO_SHELL__ = {};
    expect([isDesktopShell(), hasShellBridge()]).toEqual([false, true]);
    window.__TARNO_SHELL__ = { platform: "linux", label: "strip" };
    expect([isDesktopShell(), hasShellBridge()]).toEqual([true, true]);
  });
});

describe("window and theme", () => {
  it.each([
    ["?window=strip", "strip"],
    ["?window=tray", "tray"],
    ["?window=toast", "main"],
    ["", "main"],
  ])("window of %j is %s", (search, expected) => {
    at(search);
    expect(pageWindow()).toBe(expected);
  });

  it.each([
    ["?theme=dark", "light", "dark"],
    ["?theme=purple", "light", "light"],
    ["", "dark", "dark"],
    ["", "dynamic", "system"],
    ["", null, "system"],
  ])("preference with %j and stored %j is %s", (search, stored, expected) => {
    at(search);
    if (stored !== null) localStorage.setItem("tarno.theme", stored);
    expect(initialThemePreference()).toBe(expected);
  });

  it("reads the system theme from the colour-scheme query", () => {
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: query.includes("dark") }));
    expect(systemTheme()).toBe("dark");
    vi.stubGlobal("matchMedia", undefined);
    expect(systemTheme()).toBe("light");
  });
});

describe("formatAccelerator", () => {
  it.each([
    ["CmdOrCtrl+Shift+V", "macos", "⇧⌘V"],
    ["CmdOrCtrl+Shift+V", "windows", "Ctrl+Shift+V"],
    ["cmd+k", "linux", "Super+K"],
    ["Meta+k", "windows", "Win+K"],
    ["Alt+Control+Shift+Cmd+x", "macos", "⌃⌥⇧⌘X"],
    ["Option+Return", "macos", "⌥⏎"],
    [" ctrl + space ", "linux", "Ctrl+Space"],
    ["Ctrl+F12", "linux", "Ctrl+F12"],
    ["CommandOrControl+Enter", "linux", "Ctrl+Enter"],
  ] as const)("%s on %s reads %s", (accelerator, platform, text) => {
    expect(formatAccelerator(accelerator, platform)).toBe(text);
  });

  it("lists the strip's six key hints for each platform", () => {
    expect(stripKeyHints("linux").map((h) => h.keys)).toEqual([
      "Enter",
      "Alt+Enter",
      "Alt+1-9",
      "Alt+P",
      "Alt+S",
      "Alt+Delete",
    ]);
    expect(stripKeyHints("windows")[2]).toEqual({ label: "Paste by index", keys: "Shift+Alt+1-9" });
    expect(stripKeyHints("windows")[3]!.keys).toBe("Alt+P");
    expect(stripKeyHints("macos").map((h) => h.keys)).toEqual([
      "⏎",
      "⌥⏎",
      "⌥1-9",
      "⌥Space",
      "⌥S",
      "⌥Delete",
    ]);
  });
});
