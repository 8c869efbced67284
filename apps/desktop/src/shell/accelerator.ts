// Shortcuts as the user reads them on each platform.
import type { Platform } from "../foundations/platform";

const MAC_MODIFIER_ORDER = ["⌃", "⌥", "⇧", "⌘"];

function tokenText(token: string, platform: Platform): string {
  const mac = platform === "macos";
  switch (token.toLowerCase()) {
    case "cmdorctrl":
    case "commandorcontrol":
      return mac ? "⌘" : "Ctrl";
    case "cmd":
    case "command":
    case "meta":
    case "super":
      return mac ? "⌘" : platform === "windows" ? "Win" : "Super";
    case "ctrl":
    case "control":
      return mac ? "⌃" : "Ctrl";
    case "alt":
    case "option":
      return mac ? "⌥" : "Alt";
    case "shift":
      return mac ? "⇧" : "Shift";
    case "enter":
    case "return":
      return mac ? "⏎" : "Enter";
    case "space":
      return "Space";
    default:
      return token.length === 1 ? token.toUpperCase() : token;
  }
}

/** "CmdOrCtrl+Shift+V" reads "Ctrl+Shift+V" on Linux and Windows and "⇧⌘V" on macOS. */
export function formatAccelerator(accelerator: string, platform: Platform): string {
  const parts = accelerator.split("+").map((token) => tokenText(token.trim(), platform));
  if (platform !== "macos") return parts.join("+");
  const modifiers = MAC_MODIFIER_ORDER.filter((symbol) => parts.includes(symbol));
  return [...modifiers, ...parts.filter((part) => !MAC_MODIFIER_ORDER.includes(part))].join("");
}

export interface KeyHint {
  label: string;
  keys: string;
}

/** The keyboard hints the paste strip shows. */
export function stripKeyHints(platform: Platform): KeyHint[] {
  const format = (accelerator: string) => formatAccelerator(accelerator, platform);
  const byIndex =
    format(platform === "windows" ? "Shift+Alt" : "Alt") +
    (platform === "macos" ? "" : "+") +
    "1-9";
  return [
    { label: "Paste selected clip", keys: format("Enter") },
    { label: "Paste as plain text", keys: format("Alt+Enter") },
    { label: "Paste by index", keys: byIndex },
    { label: "Quick preview", keys: format(platform === "windows" ? "Alt+P" : "Alt+Space") },
    { label: "Add to stack", keys: format("Alt+S") },
    { label: "Delete selected clip", keys: format("Alt+Delete") },
  ];
}
