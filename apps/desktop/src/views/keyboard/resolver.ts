// The shortcut registry in the shape the main window asks it: which command a press runs, and
// a command's keys for tooltips, both in the notation of the page's platform.
import { formatAccelerator } from "@tarno/core/shortcuts/accelerator";
import { matchAppShortcut, type ShortcutContext } from "@tarno/core/shortcuts/match";
import {
  APP_SHORTCUTS,
  effectiveAccelerator,
  effectiveAccelerators,
  type AppShortcutId,
  type ShortcutOverrides,
  type ShortcutPlatform,
} from "@tarno/core/shortcuts/table";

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
      return matchAppShortcut(
        { ...press, code: press.code ?? "" },
        effectiveAccelerators(overrides),
        context,
        platform(),
      );
    },
    keys(command: AppShortcutId, overrides: ShortcutOverrides): string {
      const entry = APP_SHORTCUTS.find((shortcut) => shortcut.id === command);
      return entry ? formatAccelerator(effectiveAccelerator(entry, overrides), platform()) : "";
    },
  };
}
