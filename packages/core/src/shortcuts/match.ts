// Which in-app command a key press runs, given where it was pressed.
import { hasModifier, keyEventMatches, type KeyPress } from "./accelerator";
import { APP_SHORTCUTS, type AppShortcutId, type ShortcutPlatform } from "./table";

export interface ShortcutContext {
  /** The press came from a text input, text area, select or editable element. */
  readonly inEditable: boolean;
  /** The command palette or the keyboard help is open: only those two commands run. */
  readonly paletteOrHelpOpen: boolean;
}

/** The first command in table order whose accelerator the press matches, or null. */
export function matchAppShortcut(
  event: KeyPress,
  accelerators: Readonly<Record<AppShortcutId, string>>,
  context: ShortcutContext,
  platform: ShortcutPlatform,
): AppShortcutId | null {
  for (const entry of APP_SHORTCUTS) {
    if (context.paletteOrHelpOpen && entry.id !== "palette" && entry.id !== "help") continue;
    const accelerator = accelerators[entry.id] ?? "";
    // Typing "?" in a field is text, not a request for help.
    if (context.inEditable && !hasModifier(accelerator)) continue;
    if (keyEventMatches(event, accelerator, platform)) return entry.id;
  }
  return null;
}
