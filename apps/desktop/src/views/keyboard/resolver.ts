// The shortcut registry in the shape the main window asks it: which command a press runs, and
// a command's keys for tooltips, both in the notation of the page's platform.
import {
  formatAccelerator,
  matchAppShortcut,
  type ShortcutContext,
  APP_SHORTCUTS,
  effectiveAccelerator,
  effectiveAccelerators,
  type AppShortcutId,
  type ShortcutOverrides,
  type ShortcutPlatform,
} from "@tarno/core/shortcuts";

export interface RegistryPress {
  readonly key: string;
  readonly code?: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

export function shortcutRegistryResolver(platform: () => ShortcutPlatform) {
  return {
    match(
      press: RegistryPress,
      overrides: ShortcutOverrides,
      context: ShortcutContext,
    ): AppShortcutId | null {
      // A DOM event's fields are getters on its prototype, which a spread would not copy.
      const event = {
        key: press.key,
        code: press.code ?? "",
        ctrlKey: press.ctrlKey,
        metaKey: press.metaKey,
        altKey: press.altKey,
        shiftKey: press.shiftKey,
      };
      return matchAppShortcut(event, effectiveAccelerators(overrides), context, platform());
    },
    keys(command: AppShortcutId, overrides: ShortcutOverrides): string {
      const entry = APP_SHORTCUTS.find((shortcut) => shortcut.id === command);
      return entry ? formatAccelerator(effectiveAccelerator(entry, overrides), platform()) : "";
    },
  };
}
