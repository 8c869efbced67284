// Shortcuts as the user reads them on each platform.
import { formatAccelerator, stripPreviewAccelerator } from "@tarno/core/shortcuts";
import type { Platform } from "../foundations/platform";

export { formatAccelerator };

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
    { label: "Quick preview", keys: format(stripPreviewAccelerator(platform)) },
    { label: "Add to stack", keys: format("Alt+S") },
    { label: "Delete selected clip", keys: format("Alt+Delete") },
  ];
}
