import { describe, expect, it } from "vitest";
import {
  acceleratorFromKeyEvent,
  acceleratorFromKeyEventLoose,
  effectiveAccelerators,
  formatAccelerator,
  globalHotkeyConflict,
  hasModifier,
  inAppShortcutConflict,
  isWinV,
  keyboardHelpSections,
  keyEventMatches,
  matchAppShortcut,
  sameAccelerator,
  shortcutTooltip,
  type KeyPress,
} from "./index";

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

const ctrl = { ctrlKey: true };

describe("accelerators from key presses", () => {
  it.each([
    // [what, event, platform, strict, loose]
    [
      "Ctrl+Shift+V on Windows",
      press("V", "KeyV", { ...ctrl, shiftKey: true }),
      "windows",
      "CmdOrCtrl+Shift+V",
      "CmdOrCtrl+Shift+V",
    ],
    ["Ctrl+K on Linux", press("k", "KeyK", ctrl), "linux", "CmdOrCtrl+K", "CmdOrCtrl+K"],
    [
      "Super+K on Linux is CmdOrCtrl too",
      press("k", "KeyK", { metaKey: true }),
      "linux",
      "CmdOrCtrl+K",
      "CmdOrCtrl+K",
    ],
    ["Control on macOS", press("k", "KeyK", ctrl), "macos", "Ctrl+K", "Ctrl+K"],
    [
      "Command on macOS",
      press("k", "KeyK", { metaKey: true }),
      "macos",
      "CmdOrCtrl+K",
      "CmdOrCtrl+K",
    ],
    ["Win+V on Windows", press("v", "KeyV", { metaKey: true }), "windows", "Super+V", "Super+V"],
    ["Shift+/ on a US layout", press("?", "Slash", { shiftKey: true }), "linux", "Shift+/", "?"],
    ["Shift+A alone", press("A", "KeyA", { shiftKey: true }), "linux", "Shift+A", "Shift+A"],
    ["A alone", press("a", "KeyA"), "linux", null, "A"],
    ["Enter alone", press("Enter", "Enter"), "linux", null, "Enter"],
    ["Ctrl+Enter", press("Enter", "Enter", ctrl), "linux", "CmdOrCtrl+Enter", "CmdOrCtrl+Enter"],
    [
      "Shift+Enter",
      press("Enter", "Enter", { shiftKey: true }),
      "linux",
      "Shift+Enter",
      "Shift+Enter",
    ],
    ["space", press(" ", "Space", ctrl), "linux", "CmdOrCtrl+Space", "CmdOrCtrl+Space"],
    ["Alt+F4", press("F4", "F4", { altKey: true }), "linux", "Alt+F4", "Alt+F4"],
    [
      "AZERTY Ctrl+A is read by position",
      press("q", "KeyA", ctrl),
      "linux",
      "CmdOrCtrl+A",
      "CmdOrCtrl+A",
    ],
    ["Ctrl+, by position", press(",", "Comma", ctrl), "linux", "CmdOrCtrl+,", "CmdOrCtrl+,"],
    ["a lone modifier", press("Control", "ControlLeft", ctrl), "linux", null, null],
    ["a dead key", press("Dead", "IntlBackslash", ctrl), "linux", null, null],
  ] as const)("%s", (_what, event, platform, strict, loose) => {
    expect(acceleratorFromKeyEvent(event, platform)).toBe(strict);
    expect(acceleratorFromKeyEventLoose(event, platform)).toBe(loose);
  });

  it("a recorded ? matches the help command", () => {
    const shiftSlash = press("?", "Slash", { shiftKey: true });
    expect(keyEventMatches(shiftSlash, "?", "linux")).toBe(true);
    expect(keyEventMatches(shiftSlash, "", "linux")).toBe(false);
    expect(keyEventMatches(press("k", "KeyK", ctrl), "cmdorctrl+k", "linux")).toBe(true);
  });
});

describe("accelerator texts", () => {
  it.each([
    ["CmdOrCtrl+Shift+K", "Shift+CmdOrCtrl+K", "windows", true],
    ["Ctrl+Shift+K", "Shift+CmdOrCtrl+K", "windows", true],
    ["Ctrl+Shift+K", "Shift+CmdOrCtrl+K", "macos", false],
    ["Command+K", "CmdOrCtrl+K", "macos", true],
    ["Option+Return", "alt+enter", "linux", true],
    ["Ctrl+Esc", "Control+Escape", "linux", true],
    ["Alt+Del", "Alt+Delete", "linux", true],
    ["Ctrl++", "Control + +", "linux", true],
    ["Super+V", "Meta+V", "linux", true],
    ["CmdOrCtrl+K", "CmdOrCtrl+J", "linux", false],
    ["", "", "linux", false],
    ["CmdOrCtrl+F", "", "linux", false],
  ] as const)("%s and %s on %s: %s", (a, b, platform, same) => {
    expect(sameAccelerator(a, b, platform)).toBe(same);
  });

  it.each([
    ["CmdOrCtrl+Shift+S", "linux", "Ctrl+Shift+S"],
    ["CmdOrCtrl+Shift+S", "macos", "⇧⌘S"],
    ["Super+Shift+S", "linux", "Super+Shift+S"],
    ["Super+L", "windows", "Win+L"],
    ["Ctrl+Alt+Delete", "macos", "⌃⌥Delete"],
    ["alt+enter", "linux", "Alt+Enter"],
    ["CmdOrCtrl+,", "linux", "Ctrl+,"],
    ["Ctrl++", "linux", "Ctrl++"],
    ["Ctrl++", "macos", "⌃+"],
    ["?", "linux", "?"],
    ["", "linux", ""],
  ] as const)("%s on %s reads %s", (accelerator, platform, text) => {
    expect(formatAccelerator(accelerator, platform)).toBe(text);
  });

  it("tells modifiers and Win+V", () => {
    expect(["CmdOrCtrl+K", "alt+x", "Shift+Option+1", "SUPER+a"].map(hasModifier)).toEqual([
      true,
      true,
      true,
      true,
    ]);
    expect(["Enter", "Shift+Enter", "?", "F5", "Ctrl"].map(hasModifier)).toEqual([
      false,
      false,
      false,
      false,
      false,
    ]);
    expect(["Meta+V", "super+v", "Win+V", "Win+Shift+V", "Ctrl+V"].map(isWinV)).toEqual([
      true,
      true,
      true,
      false,
      false,
    ]);
  });
});

describe("conflicts", () => {
  it("a cleared search shortcut does nothing, reads Not set and frees Ctrl+F", () => {
    const settings = { appShortcuts: { search: "" } };
    const accelerators = effectiveAccelerators(settings.appShortcuts);
    expect(accelerators.search).toBe("");
    const ctrlF = press("f", "KeyF", ctrl);
    const context = { inEditable: false, paletteOrHelpOpen: false };
    expect(matchAppShortcut(ctrlF, accelerators, context, "linux")).toBeNull();
    expect(matchAppShortcut(ctrlF, effectiveAccelerators({}), context, "linux")).toBe("search");
    const library = keyboardHelpSections(settings, "linux").find((s) => s.title === "Library")!;
    expect(library.rows.find((row) => row.id === "search")!.keys).toBe("");
    expect(inAppShortcutConflict("palette", "CmdOrCtrl+F", settings, "linux")).toBeNull();
    expect(inAppShortcutConflict("palette", "CmdOrCtrl+F", {}, "linux")).toBe(
      "Ctrl+F is already the in-app shortcut for “Search clips”. Pick a different combo.",
    );
  });

  it.each([
    [
      "Enter",
      "search",
      "Enter belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.",
    ],
    [
      "Space",
      "search",
      "Space belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.",
    ],
    ["CmdOrCtrl+Enter", "search", null],
    ["CmdOrCtrl+K", "palette", null],
    [
      "CmdOrCtrl+K",
      "search",
      "Ctrl+K is already the in-app shortcut for “Command palette”. Pick a different combo.",
    ],
    [
      "CmdOrCtrl+Alt+V",
      "search",
      "Ctrl+Alt+V is already the global shortcut for “Summon paste strip”, which wins even here. Pick a different combo.",
    ],
    [
      "Alt+F4",
      "search",
      "Alt+F4 is the system shortcut for Close window. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    [
      "CmdOrCtrl+Shift+Z",
      "search",
      "Ctrl+Shift+Z is the system shortcut for Redo. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    [
      "CmdOrCtrl+Y",
      "search",
      "Ctrl+Y is the system shortcut for Redo. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
  ] as const)("in-app %s for %s", (accelerator, id, message) => {
    expect(inAppShortcutConflict(id, accelerator, {}, "linux")).toBe(message);
  });

  it.each([
    [
      "hotkey",
      "CmdOrCtrl+Alt+Shift+V",
      "linux",
      "Ctrl+Alt+Shift+V is already the global shortcut for “Paste latest as plain text”. Pick a different combo.",
    ],
    // Every terminal's own paste key is no default of ours.
    ["hotkey", "CmdOrCtrl+Shift+V", "linux", null],
    ["hotkey", "CmdOrCtrl+Alt+V", "linux", null],
    [
      "hotkey",
      "CmdOrCtrl+K",
      "linux",
      "Ctrl+K is already the in-app shortcut for “Command palette”, which a global would override. Pick a different combo.",
    ],
    [
      "hotkey",
      "Alt+3",
      "linux",
      "Alt+3 is already the paste strip shortcut for “Paste by index”, which a global would override. Pick a different combo.",
    ],
    ["hotkey", "Alt+3", "windows", null],
    [
      "hotkey",
      "Alt+P",
      "linux",
      "Alt+P is already the paste strip shortcut for “Quick preview”, which a global would override. Pick a different combo.",
    ],
    [
      "hotkey",
      "Alt+Space",
      "macos",
      "⌥Space is already the paste strip shortcut for “Quick preview”, which a global would override. Pick a different combo.",
    ],
    // The window manager's key on Linux: never the strip's there.
    ["hotkey", "Alt+Space", "linux", null],
    [
      "hotkey",
      "Super+V",
      "windows",
      "Windows reserves Win+V for its own clipboard history and won't hand it to Tarno. Tarno runs alongside it, so pick another combo.",
    ],
    ["hotkey", "Super+V", "linux", null],
    [
      "hotkey",
      "Alt+F4",
      "linux",
      "Alt+F4 is the system shortcut for Close window. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    [
      "hotkey",
      "CmdOrCtrl+Q",
      "macos",
      "⌘Q is the system shortcut for Quit. Tarno can't use it without breaking it everywhere, so pick a different combo.",
    ],
    ["hotkey", "CmdOrCtrl+Q", "linux", null],
  ] as const)("global %s = %s on %s", (key, accelerator, platform, message) => {
    expect(globalHotkeyConflict(key, accelerator, {}, platform)).toBe(message);
  });

  it("a moved global frees its old combination and overrides count", () => {
    const settings = {
      pastePlainHotkey: "CmdOrCtrl+Alt+P",
      appShortcuts: { palette: "CmdOrCtrl+J" },
    };
    expect(globalHotkeyConflict("hotkey", "CmdOrCtrl+Shift+V", settings, "linux")).toBeNull();
    expect(globalHotkeyConflict("hotkey", "CmdOrCtrl+K", settings, "linux")).toBeNull();
    expect(globalHotkeyConflict("hotkey", "CmdOrCtrl+J", settings, "linux")).toContain(
      "“Command palette”",
    );
  });
});

describe("matching presses", () => {
  const accelerators = effectiveAccelerators({});
  const idle = { inEditable: false, paletteOrHelpOpen: false };
  it.each([
    ["? opens help", press("?", "Slash", { shiftKey: true }), idle, "help"],
    [
      "? typed in a field is text",
      press("?", "Slash", { shiftKey: true }),
      { ...idle, inEditable: true },
      null,
    ],
    [
      "Ctrl+F in a field searches",
      press("f", "KeyF", ctrl),
      { ...idle, inEditable: true },
      "search",
    ],
    [
      "only palette and help while open",
      press("f", "KeyF", ctrl),
      { ...idle, paletteOrHelpOpen: true },
      null,
    ],
    [
      "the palette toggles while open",
      press("k", "KeyK", ctrl),
      { ...idle, paletteOrHelpOpen: true },
      "palette",
    ],
    [
      "Ctrl+Shift+S opens the stack",
      press("S", "KeyS", { ...ctrl, shiftKey: true }),
      idle,
      "paste-stack",
    ],
    ["Ctrl+S is nothing", press("s", "KeyS", ctrl), idle, null],
  ] as const)("%s", (_what, event, context, id) => {
    expect(matchAppShortcut(event, accelerators, context, "linux")).toBe(id);
  });

  it("the first command in table order wins a shared accelerator", () => {
    const both = effectiveAccelerators({ "new-clip": "CmdOrCtrl+F" });
    expect(matchAppShortcut(press("f", "KeyF", ctrl), both, idle, "linux")).toBe("search");
  });
});

describe("keyboard help", () => {
  it("lists the sections in order with Linux notation", () => {
    const sections = keyboardHelpSections({ hotkey: "Super+Shift+V" }, "linux");
    expect(sections.map((s) => [s.title, s.rebindable])).toEqual([
      ["Anywhere on this computer", true],
      ["General", true],
      ["Library", true],
      ["Clips", true],
      ["Setup", true],
      ["Paste strip", false],
      ["Inside the command palette", false],
      ["In the clip grid", false],
      ["Clips and lists", false],
      ["Image viewer", false],
    ]);
    expect(sections[0]!.rows.map((r) => r.keys)).toEqual([
      "Super+Shift+V",
      "Ctrl+Alt+Shift+V",
      "Ctrl+Alt+N",
      "Ctrl+Alt+S",
    ]);
    expect(sections[2]!.rows.map((r) => r.id)).toEqual([
      "search",
      "paste-stack",
      "trash",
      "send-files",
    ]);
    const strip = sections[5]!.rows;
    expect(strip.find((r) => r.label === "Paste by index")!.keys).toBe("Alt+1-9");
    expect(strip.find((r) => r.label === "Quick preview")!.keys).toBe("Alt+P");
    expect(strip.find((r) => r.label === "Pin the selected clip")!.detail).toBe(
      "When the search box isn't focused",
    );
    expect(sections[7]!.rows.at(-1)!.keys).toBe("Alt+↑ ↓");
  });

  it("uses the macOS and Windows notations", () => {
    const mac = keyboardHelpSections({}, "macos");
    expect(mac[1]!.rows.map((r) => r.keys)).toEqual(["⌘K", "?", "⌘,"]);
    expect(mac[5]!.rows.find((r) => r.label === "Paste by index")!.keys).toBe("⌥1-9");
    const win = keyboardHelpSections({}, "windows");
    expect(win[5]!.rows.find((r) => r.label === "Paste by index")!.keys).toBe("Shift+Alt+1-9");
    expect(mac[5]!.rows.find((r) => r.label === "Quick preview")!.keys).toBe("⌥Space");
    expect(win[5]!.rows.find((r) => r.label === "Quick preview")!.keys).toBe("Alt+P");
  });
});

it("tooltips carry the bound keys", () => {
  expect(shortcutTooltip("Settings", "settings", {}, "linux")).toBe("Settings (Ctrl+,)");
  expect(shortcutTooltip("New", "new-clip", {}, "macos")).toBe("New (⌘N)");
  expect(shortcutTooltip("Send files", "send-files", {}, "linux")).toBe("Send files");
  expect(shortcutTooltip("Settings", "settings", { settings: "" }, "linux")).toBe("Settings");
});
