// The sections of the keyboard help: what can be rebound first, then the keys that belong to the
// paste strip, the palette, the grid and the other focused places.
import { formatAccelerator } from "./accelerator";
import {
  APP_SHORTCUTS,
  GLOBAL_HOTKEYS,
  effectiveAccelerator,
  globalHotkeyValue,
  stripPreviewAccelerator,
  type AppShortcutId,
  type ShortcutOverrides,
  type ShortcutPlatform,
  type ShortcutSettings,
} from "./table";

export interface KeyboardHelpRow {
  readonly id?: string;
  readonly label: string;
  readonly detail?: string;
  /** In the platform's notation; "" when the shortcut is not set. */
  readonly keys: string;
}

export interface KeyboardHelpSection {
  readonly title: string;
  readonly rebindable: boolean;
  readonly rows: readonly KeyboardHelpRow[];
}

const WHEN_SEARCH_UNFOCUSED = "When the search box isn't focused";

export function keyboardHelpSections(
  settings: ShortcutSettings,
  platform: ShortcutPlatform,
): KeyboardHelpSection[] {
  const format = (accelerator: string) => formatAccelerator(accelerator, platform);
  // A modifier shown before a key that is no key name ("1-9", "↑ ↓").
  const withModifier = (modifier: string, text: string) =>
    format(modifier) + (platform === "macos" ? "" : "+") + text;
  const row = (label: string, keys: string, detail?: string): KeyboardHelpRow =>
    detail ? { label, keys, detail } : { label, keys };

  const sections: KeyboardHelpSection[] = [
    {
      title: "Anywhere on this computer",
      rebindable: true,
      rows: GLOBAL_HOTKEYS.map((hotkey) =>
        row(hotkey.label, format(globalHotkeyValue(settings, hotkey.key))),
      ),
    },
  ];

  const overrides = settings.appShortcuts ?? {};
  const groups: string[] = [];
  for (const entry of APP_SHORTCUTS) if (!groups.includes(entry.group)) groups.push(entry.group);
  for (const group of groups) {
    sections.push({
      title: group,
      rebindable: true,
      rows: APP_SHORTCUTS.filter((entry) => entry.group === group).map((entry) => ({
        id: entry.id,
        label: entry.label,
        keys: format(effectiveAccelerator(entry, overrides)),
      })),
    });
  }

  sections.push(
    {
      title: "Paste strip",
      rebindable: false,
      rows: [
        row("Paste selected clip", format("Enter")),
        row("Paste as plain text", format("Alt+Enter")),
        row("Paste by index", withModifier(platform === "windows" ? "Shift+Alt" : "Alt", "1-9")),
        row("Quick preview", format(stripPreviewAccelerator(platform))),
        row("Add to stack", format("Alt+S")),
        row("Delete selected clip", format("Alt+Delete")),
        row("Move to the first or last clip", "Home / End", WHEN_SEARCH_UNFOCUSED),
        row("Pin the selected clip", "P", WHEN_SEARCH_UNFOCUSED),
        row("Delete the selected clip", "Del", WHEN_SEARCH_UNFOCUSED),
      ],
    },
    {
      title: "Inside the command palette",
      rebindable: false,
      rows: [
        row("Move through results", "↑ ↓"),
        row("Run the highlighted command", format("Enter")),
        row("Close", "Esc"),
      ],
    },
    {
      title: "In the clip grid",
      rebindable: false,
      rows: [
        row("Move between clips", "← → ↑ ↓"),
        row("First or last clip", "Home / End"),
        row("Jump a screenful", "PgUp / PgDn"),
        row("Paste the focused clip", format("Enter")),
        row("Paste it as plain text", format("Alt+Enter")),
        row("Open the focused clip", "Space"),
        row("Pin, stack or copy it", "P · S · C"),
        row("Add it to the selection", "X"),
        row("Delete it, or the whole selection", "Del"),
        row("Reorder it in Pinned", withModifier("Alt", "↑ ↓")),
      ],
    },
    {
      title: "Clips and lists",
      rebindable: false,
      rows: [
        row("Select a range", "Shift+click"),
        row("Reorder the focused stack clip", "↑ ↓"),
        row("Save the clip you're composing", format("CmdOrCtrl+Enter")),
        row("Accept a placeholder suggestion", "Tab"),
        row("Close a panel, dialog or menu", "Esc"),
      ],
    },
    {
      title: "Image viewer",
      rebindable: false,
      rows: [row("Zoom in or out", "+ −"), row("Fit to window", "0"), row("Close", "Esc")],
    },
  );
  return sections;
}

/** A button's tooltip: its label, then the command's bound keys in parentheses when it has any. */
export function shortcutTooltip(
  label: string,
  id: AppShortcutId,
  overrides: ShortcutOverrides,
  platform: ShortcutPlatform,
): string {
  const entry = APP_SHORTCUTS.find((shortcut) => shortcut.id === id)!;
  const keys = formatAccelerator(effectiveAccelerator(entry, overrides), platform);
  return keys ? `${label} (${keys})` : label;
}
