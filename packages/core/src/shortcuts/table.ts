// The main window's own shortcuts, the global hotkeys they must not collide with, and the keys
// that the paste strip, the focused element and each operating system already hold.

export type ShortcutPlatform = "macos" | "windows" | "linux";

export type AppShortcutId =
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

export interface AppShortcut {
  readonly id: AppShortcutId;
  readonly label: string;
  readonly group: string;
  /** "" when the command has no default shortcut. */
  readonly defaultAccelerator: string;
  readonly inPalette: boolean;
}

/** In table order: the first command that matches a key press wins, and help lists groups so. */
export const APP_SHORTCUTS: readonly AppShortcut[] = [
  {
    id: "palette",
    label: "Command palette",
    group: "General",
    defaultAccelerator: "CmdOrCtrl+K",
    inPalette: false,
  },
  {
    id: "help",
    label: "Keyboard shortcuts",
    group: "General",
    defaultAccelerator: "?",
    inPalette: true,
  },
  {
    id: "settings",
    label: "Open settings",
    group: "General",
    defaultAccelerator: "CmdOrCtrl+,",
    inPalette: true,
  },
  {
    id: "search",
    label: "Search clips",
    group: "Library",
    defaultAccelerator: "CmdOrCtrl+F",
    inPalette: true,
  },
  {
    id: "paste-stack",
    label: "Open paste stack",
    group: "Library",
    defaultAccelerator: "CmdOrCtrl+Shift+S",
    inPalette: true,
  },
  {
    id: "trash",
    label: "Open trash",
    group: "Library",
    defaultAccelerator: "CmdOrCtrl+Shift+T",
    inPalette: true,
  },
  {
    id: "new-clip",
    label: "New clip",
    group: "Clips",
    defaultAccelerator: "CmdOrCtrl+N",
    inPalette: true,
  },
  {
    id: "toggle-capture",
    label: "Pause or resume capture",
    group: "Clips",
    defaultAccelerator: "CmdOrCtrl+Shift+P",
    inPalette: true,
  },
  {
    id: "send-files",
    label: "Send files to a device",
    group: "Library",
    defaultAccelerator: "",
    inPalette: true,
  },
  {
    id: "pair-device",
    label: "Pair a device",
    group: "Setup",
    defaultAccelerator: "",
    inPalette: true,
  },
  {
    id: "setup-ai",
    label: "Set up on-device AI",
    group: "Setup",
    defaultAccelerator: "",
    inPalette: true,
  },
];

export type GlobalHotkeyKey =
  "hotkey" | "pastePlainHotkey" | "createClipHotkey" | "startStackHotkey";

export interface GlobalHotkey {
  readonly key: GlobalHotkeyKey;
  readonly label: string;
  readonly defaultAccelerator: string;
}

/**
 * Not CmdOrCtrl+Shift+V: on Linux that is every terminal's own paste key, and a global grab of it
 * takes paste away from all of them. No common terminal or desktop uses this one.
 */
export const PASTE_PLAIN_DEFAULT = "CmdOrCtrl+Alt+Shift+V";

/** In the order the main window registers them. */
export const GLOBAL_HOTKEYS: readonly GlobalHotkey[] = [
  { key: "hotkey", label: "Summon paste strip", defaultAccelerator: "CmdOrCtrl+Alt+V" },
  {
    key: "pastePlainHotkey",
    label: "Paste latest as plain text",
    defaultAccelerator: PASTE_PLAIN_DEFAULT,
  },
  { key: "createClipHotkey", label: "Create new clip", defaultAccelerator: "CmdOrCtrl+Alt+N" },
  {
    key: "startStackHotkey",
    label: "Start sequential paste",
    defaultAccelerator: "CmdOrCtrl+Alt+S",
  },
];

/** The settings the shortcut rules read; absent keys take their defaults. */
export interface ShortcutSettings {
  readonly hotkey?: string;
  readonly pastePlainHotkey?: string;
  readonly createClipHotkey?: string;
  readonly startStackHotkey?: string;
  /** id → accelerator; "" means the user cleared it, an absent id means the default. */
  readonly appShortcuts?: Readonly<Record<string, string>>;
}

export type ShortcutOverrides = Readonly<Record<string, string>>;

export function effectiveAccelerator(
  entry: AppShortcut,
  overrides: ShortcutOverrides = {},
): string {
  return Object.hasOwn(overrides, entry.id) && typeof overrides[entry.id] === "string"
    ? overrides[entry.id]!
    : entry.defaultAccelerator;
}

export function effectiveAccelerators(
  overrides: ShortcutOverrides = {},
): Readonly<Record<AppShortcutId, string>> {
  const out = {} as Record<AppShortcutId, string>;
  for (const entry of APP_SHORTCUTS) out[entry.id] = effectiveAccelerator(entry, overrides);
  return out;
}

export function globalHotkeyValue(settings: ShortcutSettings, key: GlobalHotkeyKey): string {
  const value = settings[key];
  return typeof value === "string"
    ? value
    : GLOBAL_HOTKEYS.find((hotkey) => hotkey.key === key)!.defaultAccelerator;
}

/** Keys that belong to the focused element: never an in-app shortcut without a modifier. */
export const FOCUS_KEYS: readonly string[] = [
  "Escape",
  "Enter",
  "Tab",
  "Space",
  "Backspace",
  "Delete",
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
];

export interface NamedShortcut {
  readonly label: string;
  readonly accelerator: string;
}

/** The strip's quick preview. Alt+Space opens the window menu of every Linux window manager, so
 *  it never reaches the strip there; only macOS keeps it. */
export function stripPreviewAccelerator(platform: ShortcutPlatform): string {
  return platform === "macos" ? "Alt+Space" : "Alt+P";
}

/** The paste strip's own keys, which a global hotkey would take from it. */
export function pasteStripShortcuts(platform: ShortcutPlatform): NamedShortcut[] {
  const indexModifier = platform === "windows" ? "Shift+Alt+" : "Alt+";
  return [
    { label: "Paste as plain text", accelerator: "Alt+Enter" },
    ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => ({
      label: "Paste by index",
      accelerator: indexModifier + n,
    })),
    { label: "Quick preview", accelerator: stripPreviewAccelerator(platform) },
    { label: "Add to stack", accelerator: "Alt+S" },
    { label: "Delete selected clip", accelerator: "Alt+Delete" },
    { label: "Delete selected clip", accelerator: "Alt+Backspace" },
  ];
}

const everywhere = (pairs: [string, string][]): NamedShortcut[] =>
  pairs.map(([label, accelerator]) => ({ label, accelerator }));

/** The operating system's own shortcuts, which no shortcut of ours may shadow. */
export function systemShortcuts(platform: ShortcutPlatform): NamedShortcut[] {
  const common = everywhere([
    ["Copy", "CmdOrCtrl+C"],
    ["Paste", "CmdOrCtrl+V"],
    ["Cut", "CmdOrCtrl+X"],
    ["Undo", "CmdOrCtrl+Z"],
    ["Select all", "CmdOrCtrl+A"],
  ]);
  if (platform === "macos") {
    return [
      ...common,
      ...everywhere([
        ["Redo", "CmdOrCtrl+Shift+Z"],
        ["Quit", "CmdOrCtrl+Q"],
        ["Close window", "CmdOrCtrl+W"],
        ["Hide app", "CmdOrCtrl+H"],
        ["Hide others", "CmdOrCtrl+Alt+H"],
        ["Minimize", "CmdOrCtrl+M"],
        ["App switcher", "CmdOrCtrl+Tab"],
        ["Switch windows", "CmdOrCtrl+`"],
        ["Spotlight", "CmdOrCtrl+Space"],
        ["Switch input source", "Ctrl+Space"],
        ["Emoji & Symbols", "Ctrl+CmdOrCtrl+Space"],
        ["Lock screen", "Ctrl+CmdOrCtrl+Q"],
        ["Force quit", "CmdOrCtrl+Alt+Escape"],
        ["Screenshot", "CmdOrCtrl+Shift+3"],
        ["Screenshot selection", "CmdOrCtrl+Shift+4"],
        ["Screenshot and recording", "CmdOrCtrl+Shift+5"],
      ]),
    ];
  }
  const windowsAndLinux = everywhere([
    ["Redo", "CmdOrCtrl+Y"],
    ["Switch windows", "Alt+Tab"],
    ["Close window", "Alt+F4"],
    ["Security options", "CmdOrCtrl+Alt+Delete"],
  ]);
  if (platform === "windows") {
    return [
      ...common,
      ...windowsAndLinux,
      ...everywhere([
        ["Task Manager", "CmdOrCtrl+Shift+Escape"],
        ["Lock screen", "Super+L"],
        ["Show desktop", "Super+D"],
        ["File Explorer", "Super+E"],
        ["Run", "Super+R"],
        ["Task view", "Super+Tab"],
        ["Emoji panel", "Super+."],
        ["Snipping Tool", "Super+Shift+S"],
      ]),
    ];
  }
  return [...common, ...windowsAndLinux, ...everywhere([["Redo", "CmdOrCtrl+Shift+Z"]])];
}
