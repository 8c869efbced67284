// The default global shortcuts and how they read on each platform.
import { PASTE_PLAIN_DEFAULT } from "@tarno/core/shortcuts";
import type { Platform } from "./platform";

export const defaultHotkeys = {
  hotkey: "CmdOrCtrl+Alt+V",
  pastePlainHotkey: PASTE_PLAIN_DEFAULT,
  createClipHotkey: "CmdOrCtrl+Alt+N",
  startStackHotkey: "CmdOrCtrl+Alt+S",
} as const;

export type HotkeyName = keyof typeof defaultHotkeys;

/** The default accelerator as the platform registers it. */
export function defaultHotkeyFor(platform: Platform, which: HotkeyName = "hotkey"): string {
  return defaultHotkeys[which].replace("CmdOrCtrl", platform === "macos" ? "Command" : "Ctrl");
}

/** The default shortcut as words, for example "Ctrl + Alt + V"; neutral without a platform. */
export function hotkeyLabel(platform?: Platform | null, which: HotkeyName = "hotkey"): string {
  const accelerator = platform ? defaultHotkeyFor(platform, which) : defaultHotkeys[which];
  const alt = platform === "macos" ? "Option" : platform ? "Alt" : "Alt/Option";
  return accelerator
    .split("+")
    .map((part) => (part === "CmdOrCtrl" ? "Ctrl/Command" : part === "Alt" ? alt : part))
    .join(" + ");
}
