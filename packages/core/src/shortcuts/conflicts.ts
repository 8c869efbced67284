// Why a shortcut the user records cannot be taken: another of ours holds it, the focused element
// or the paste strip needs it, or the operating system does.
import { formatAccelerator, hasModifier, isWinV, sameAccelerator } from "./accelerator";
import {
  APP_SHORTCUTS,
  FOCUS_KEYS,
  GLOBAL_HOTKEYS,
  effectiveAccelerator,
  globalHotkeyValue,
  pasteStripShortcuts,
  systemShortcuts,
  type GlobalHotkeyKey,
  type ShortcutPlatform,
  type ShortcutSettings,
} from "./table";

function systemSentence(
  accelerator: string,
  keys: string,
  platform: ShortcutPlatform,
): string | null {
  const system = systemShortcuts(platform).find((entry) =>
    sameAccelerator(entry.accelerator, accelerator, platform),
  );
  return system
    ? `${keys} is the system shortcut for ${system.label}. Tarno can't use it without breaking it everywhere, so pick a different combo.`
    : null;
}

/** The reason a global hotkey cannot be `accelerator`, or null when it can. */
export function globalHotkeyConflict(
  settingKey: GlobalHotkeyKey,
  accelerator: string,
  settings: ShortcutSettings,
  platform: ShortcutPlatform,
): string | null {
  const keys = formatAccelerator(accelerator, platform);
  const same = (other: string) => sameAccelerator(other, accelerator, platform);
  const global = GLOBAL_HOTKEYS.find(
    (hotkey) => hotkey.key !== settingKey && same(globalHotkeyValue(settings, hotkey.key)),
  );
  if (global)
    return `${keys} is already the global shortcut for “${global.label}”. Pick a different combo.`;
  const overrides = settings.appShortcuts ?? {};
  const inApp = APP_SHORTCUTS.find((entry) => same(effectiveAccelerator(entry, overrides)));
  if (inApp)
    return `${keys} is already the in-app shortcut for “${inApp.label}”, which a global would override. Pick a different combo.`;
  const strip = pasteStripShortcuts(platform).find((entry) => same(entry.accelerator));
  if (strip)
    return `${keys} is already the paste strip shortcut for “${strip.label}”, which a global would override. Pick a different combo.`;
  if (platform === "windows" && isWinV(accelerator))
    return "Windows reserves Win+V for its own clipboard history and won't hand it to Tarno. Tarno runs alongside it, so pick another combo.";
  return systemSentence(accelerator, keys, platform);
}

/** The reason the in-app command `id` cannot take `accelerator`, or null when it can. */
export function inAppShortcutConflict(
  id: string,
  accelerator: string,
  settings: ShortcutSettings,
  platform: ShortcutPlatform,
): string | null {
  const keys = formatAccelerator(accelerator, platform);
  const same = (other: string) => sameAccelerator(other, accelerator, platform);
  if (!hasModifier(accelerator) && FOCUS_KEYS.some(same))
    return `${keys} belongs to whatever is focused. Lists, dialogs and buttons all use it. Add a modifier or pick another key.`;
  const overrides = settings.appShortcuts ?? {};
  const inApp = APP_SHORTCUTS.find(
    (entry) => entry.id !== id && same(effectiveAccelerator(entry, overrides)),
  );
  if (inApp)
    return `${keys} is already the in-app shortcut for “${inApp.label}”. Pick a different combo.`;
  const global = GLOBAL_HOTKEYS.find((hotkey) => same(globalHotkeyValue(settings, hotkey.key)));
  if (global)
    return `${keys} is already the global shortcut for “${global.label}”, which wins even here. Pick a different combo.`;
  return systemSentence(accelerator, keys, platform);
}
