// The view helpers the cards share: shortcut texts and their comparison, the copied-instead
// reader, the type groups, and where a menu opened from the keyboard lands.
import { describe, expect, it } from "vitest";
import {
  acceleratorFromKeyEvent,
  hasModifier,
  isWinV,
  sameAccelerator,
} from "@tarno/core/shortcuts";
import { readCopiedInstead } from "@tarno/core/paste";
import { placeMenu } from "./contextMenu";
import { groupClipTypes, groupMatches } from "./typeGroups";
import { menuPoint } from "./menuPoint";

const press = (key: string, code: string, mods: Record<string, boolean> = {}) => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe("view helpers", () => {
  it.each([
    ["Shift+Ctrl+V", press("V", "KeyV", { ctrlKey: true, shiftKey: true }), "CmdOrCtrl+Shift+V"],
    ["Shift+A", press("A", "KeyA", { shiftKey: true }), "Shift+A"],
    ["A", press("a", "KeyA"), null],
    ["Super+K", press("k", "KeyK", { metaKey: true }), "CmdOrCtrl+K"],
  ])("%s records as %j", (_what, event, text) => {
    expect(acceleratorFromKeyEvent(event, "linux")).toBe(text);
  });

  it("Shift alone is no real modifier", () => {
    expect(hasModifier("Shift+A")).toBe(false);
    expect(hasModifier("CmdOrCtrl+Shift+V")).toBe(true);
  });

  it.each([
    ["ctrl+shift+v", "CmdOrCtrl+Shift+V", "linux", true],
    ["ctrl+shift+v", "CmdOrCtrl+Shift+V", "macos", false],
    ["Alt+Return", "option+enter", "linux", true],
    ["Ctrl++", "CmdOrCtrl+Plus", "linux", false],
    ["", "", "linux", false],
  ] as const)("%j and %j are the same on %s: %s", (a, b, platform, same) => {
    expect(sameAccelerator(a, b, platform)).toBe(same);
  });

  it.each(["Super+V", "win+v", "Meta+V"])("%s is the reserved shortcut", (accelerator) => {
    expect(isWinV(accelerator)).toBe(true);
  });

  it("reads a paste the core could only copy", () => {
    expect(
      readCopiedInstead(
        "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.",
      ),
    ).toEqual({
      title: "Copied. Press Ctrl+V to paste",
      detail: "Automatic paste is unavailable.",
    });
    expect(
      readCopiedInstead(
        "Copied to the clipboard, but macOS blocked\nthe keystroke. Press ⌘V in the target app",
      ),
    ).toEqual({ title: "Copied. Press ⌘V to paste", detail: "macOS blocked\nthe keystroke." });
    expect(readCopiedInstead("Clipboard write failed")).toBeNull();
  });

  it("files cards in type groups", () => {
    expect(groupMatches("link", { kind: "url" as never })).toBe(true);
    expect(groupMatches("text", { kind: "template" })).toBe(true);
    expect(groupClipTypes("secret")).toEqual(["password"]);
    expect(groupMatches("nope", { kind: "text" })).toBe(false);
    expect(groupClipTypes("nope")).toEqual([]);
  });

  it("keeps a menu opened from the keyboard near the bottom inside the window", () => {
    const button = { left: 40, bottom: 590 };
    const at = menuPoint({ detail: 0, clientX: 0, clientY: 0 }, button);
    expect(at).toEqual({ x: 40, y: 594 });
    const view = { width: 800, height: 600 };
    const size = { width: 210, height: 240 };
    const placed = placeMenu(at, size, view);
    expect(placed.top + size.height).toBeLessThanOrEqual(view.height - 4);
    expect(placed.top).toBeGreaterThanOrEqual(4);
    expect(menuPoint({ detail: 1, clientX: 12, clientY: 34 }, button)).toEqual({ x: 12, y: 34 });
  });
});
