// Display rules: spring easings, clip counts, shortcut labels, text direction and window look.
import { afterEach, describe, expect, it } from "vitest";
import { motionTokens } from "@tarno/design-tokens";
import { hotkeyLabel, defaultHotkeyFor } from "./hotkeys";
import { clipCountLabel, surfaceBackground, windowEdgeStyle } from "./labels";
import { springEasing } from "./springEasing";
import { textDirectionOf } from "./textDirection";

afterEach(() => {
  document.documentElement.lang = "";
});

describe("springEasing", () => {
  it.each([
    ["press", motionTokens.spring.press],
    ["overlay", motionTokens.spring.overlay],
  ])("turns the %s spring into 41 points from 0 to 1", (_, spring) => {
    const { easing, duration } = springEasing(spring);
    const points = easing.slice("linear(".length, -1).split(", ");
    expect(easing.startsWith("linear(") && easing.endsWith(")")).toBe(true);
    expect(points).toHaveLength(41);
    expect(points[0]).toBe("0");
    expect(points.at(-1)).toBe("1");
    expect(Number.isInteger(duration) && duration > 0 && duration <= 2000).toBe(true);
    for (const p of points) expect(p).toMatch(/^-?\d+(\.\d{1,4})?$/);
  });

  it("overshoots with the press spring and never with a clamped one", () => {
    const values = (e: string) => e.slice(7, -1).split(", ").map(Number);
    expect(Math.max(...values(springEasing(motionTokens.spring.press).easing))).toBeGreaterThan(1);
    expect(Math.max(...values(springEasing(motionTokens.spring.overlay).easing))).toBe(1);
  });

  it("stops at two seconds for a spring that never settles", () => {
    const { duration } = springEasing({
      damping: 0,
      stiffness: 10,
      mass: 1,
      overshootClamping: false,
    });
    expect(duration).toBe(2000);
  });
});

describe("clipCountLabel", () => {
  it.each<[number | null | undefined, number | null | undefined, boolean, string]>([
    [undefined, undefined, false, "Counting…"],
    [null, null, true, "Counting…"],
    [1, 1, false, "1 clip"],
    [0, 0, false, "0 clips"],
    [undefined, 1, false, "1 clip"],
    [12, 40, false, "12 of 40 clips"],
    [40, 40, true, "40+ of 40 clips"],
    [12, undefined, true, "12+ clips"],
    [12345, 12345, false, "12,345 clips"],
  ])("shown %s, total %s, more %s: %s", (shown, total, more, label) => {
    document.documentElement.lang = "en-US";
    expect(clipCountLabel(shown, total, more)).toBe(label);
  });

  it("groups digits the way the page's language does", () => {
    document.documentElement.lang = "de-DE";
    expect(clipCountLabel(1234, 5678)).toBe("1.234 of 5.678 clips");
  });
});

describe("shortcut labels", () => {
  it.each([
    ["linux", "hotkey", "Ctrl + Alt + V"],
    ["linux", "pastePlainHotkey", "Ctrl + Alt + Shift + V"],
    ["macos", "hotkey", "Command + Option + V"],
    [null, "createClipHotkey", "Ctrl/Command + Alt/Option + N"],
  ] as const)("%s %s reads %s", (platform, which, label) => {
    expect(hotkeyLabel(platform, which)).toBe(label);
  });

  it("registers Command on macOS and Ctrl elsewhere", () => {
    expect(defaultHotkeyFor("macos", "startStackHotkey")).toBe("Command+Alt+S");
    expect(defaultHotkeyFor("linux")).toBe("Ctrl+Alt+V");
  });
});

describe("text direction", () => {
  it.each([
    ["ar", "rtl"],
    ["he-IL", "rtl"],
    [" FA_ir", "rtl"],
    ["yi", "rtl"],
    ["en-US", "ltr"],
    ["arn", "ltr"],
    ["", "ltr"],
  ])("%j is %s", (locale, direction) => {
    expect(textDirectionOf(locale)).toBe(direction);
  });
});

describe("window look", () => {
  it("leaves the main window's background to its edge on Linux and to the page elsewhere", () => {
    expect(surfaceBackground("main", "linux")).toBe("transparent");
    expect(surfaceBackground("main", "windows")).toBe("var(--app-bg)");
    expect(surfaceBackground("toast", "windows")).toBe("transparent");
    expect(windowEdgeStyle("linux")).toMatchObject({ borderRadius: 12 });
    expect(windowEdgeStyle("macos")).toEqual({});
  });
});
