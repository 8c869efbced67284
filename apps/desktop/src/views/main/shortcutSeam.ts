// Where the main window asks which in-app command a key press runs, and how a command's keys
// read in a tooltip. The shortcut registry answers once it is connected with
// `connectShortcuts`; until then a small table of the default keys serves.
export type AppCommand =
  | "palette"
  | "help"
  | "settings"
  | "search"
  | "paste-stack"
  | "trash"
  | "new-clip"
  | "toggle-capture"
  | "send-files"
  | "pair-device"
  | "setup-ai";

export interface ShortcutPress {
  readonly key: string;
  readonly code?: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

export interface ShortcutResolver {
  /** The first command in table order that the press runs, or null. */
  match(
    press: ShortcutPress,
    overrides: Readonly<Record<string, string>>,
    context: { readonly inEditable: boolean; readonly paletteOrHelpOpen: boolean },
  ): AppCommand | null;
  /** The command's keys in the platform's notation, or "" when it has none. */
  keys(command: AppCommand, overrides: Readonly<Record<string, string>>): string;
}

const DEFAULTS: readonly (readonly [AppCommand, string])[] = [
  ["palette", "Ctrl+K"],
  ["help", "?"],
  ["settings", "Ctrl+,"],
  ["search", "Ctrl+F"],
  ["paste-stack", "Ctrl+Shift+S"],
  ["trash", "Ctrl+Shift+T"],
  ["new-clip", "Ctrl+N"],
  ["toggle-capture", "Ctrl+Shift+P"],
  ["send-files", ""],
  ["pair-device", ""],
  ["setup-ai", ""],
];

function pressText(press: ShortcutPress): string {
  const parts: string[] = [];
  if (press.ctrlKey || press.metaKey) parts.push("Ctrl");
  if (press.altKey) parts.push("Alt");
  const printable = press.key.length === 1;
  // "?" already carries its Shift.
  if (press.shiftKey && !(printable && !/[a-z]/i.test(press.key))) parts.push("Shift");
  parts.push(printable ? press.key.toUpperCase() : press.key);
  return parts.join("+");
}

const normalise = (accelerator: string) =>
  accelerator.replace(/CmdOrCtrl|CommandOrControl|Control/gi, "Ctrl").toUpperCase();

/** The default keys only; overrides are honoured as plain texts ("" clears). */
export const defaultShortcutResolver: ShortcutResolver = {
  match(press, overrides, context) {
    const typed = pressText(press).toUpperCase();
    for (const [command, fallback] of DEFAULTS) {
      if (context.paletteOrHelpOpen && command !== "palette" && command !== "help") continue;
      const accelerator = overrides[command] ?? fallback;
      if (accelerator === "") continue;
      if (context.inEditable && !/(Ctrl|Alt|Cmd|Super|Meta)/i.test(accelerator)) continue;
      if (normalise(accelerator) === typed) return command;
    }
    return null;
  },
  keys(command, overrides) {
    return (overrides[command] ?? DEFAULTS.find(([id]) => id === command)?.[1] ?? "").replace(
      /CmdOrCtrl|CommandOrControl/gi,
      "Ctrl",
    );
  },
};

let resolver: ShortcutResolver = defaultShortcutResolver;

/** Puts the shortcut registry behind the main window's keys and tooltips. */
export function connectShortcuts(next: ShortcutResolver): void {
  resolver = next;
}

export function shortcutResolver(): ShortcutResolver {
  return resolver;
}

/** A button's tooltip: its label, then its keys in parentheses when it has any. */
export function tooltipWithKeys(
  label: string,
  command: AppCommand,
  overrides: Readonly<Record<string, string>>,
): string {
  const keys = resolver.keys(command, overrides);
  return keys ? `${label} (${keys})` : label;
}
