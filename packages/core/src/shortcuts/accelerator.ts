// Accelerator texts: made from key presses, compared, and shown in each platform's notation.
import type { ShortcutPlatform } from "./table";

/** The parts of a keyboard event the rules read; a DOM KeyboardEvent has them all. */
export interface KeyPress {
  readonly key: string;
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  readonly shiftKey: boolean;
}

const LONE_MODIFIERS = new Set([
  "Control",
  "Shift",
  "Alt",
  "Meta",
  "OS",
  "AltGraph",
  "CapsLock",
  "Fn",
]);

const PUNCTUATION_CODES: Readonly<Record<string, string>> = {
  Comma: ",",
  Period: ".",
  Slash: "/",
  Semicolon: ";",
  Quote: "'",
  BracketLeft: "[",
  BracketRight: "]",
  Backslash: "\\",
  Minus: "-",
  Equal: "=",
  Backquote: "`",
};

function modifierWords(event: KeyPress, platform: ShortcutPlatform): string[] {
  const words: string[] = [];
  if (platform === "windows") {
    if (event.ctrlKey) words.push("CmdOrCtrl");
    if (event.metaKey) words.push("Super");
  } else if (platform === "macos") {
    if (event.ctrlKey) words.push("Ctrl");
    if (event.metaKey) words.push("CmdOrCtrl");
  } else if (event.ctrlKey || event.metaKey) {
    words.push("CmdOrCtrl");
  }
  if (event.altKey) words.push("Alt");
  return words;
}

/** The key at the pressed position, whatever the layout types there; null when not a letter, digit or listed mark. */
function physicalKey(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1]!;
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1]!;
  return PUNCTUATION_CODES[code] ?? null;
}

function typedKeyName(key: string): string {
  if (key === " ") return "Space";
  return [...key].length === 1 ? key.toUpperCase() : key;
}

/**
 * For recording global hotkeys: null for a lone modifier, a dead key without position, or a key
 * with neither a modifier nor Shift. Shift alone is no real modifier: recorders check
 * `hasModifier` before taking the text.
 */
export function acceleratorFromKeyEvent(
  event: KeyPress,
  platform: ShortcutPlatform,
): string | null {
  if (LONE_MODIFIERS.has(event.key)) return null;
  const key = physicalKey(event.code) ?? (event.key === "Dead" ? null : typedKeyName(event.key));
  if (!key) return null;
  const words = modifierWords(event, platform);
  if (event.shiftKey) words.push("Shift");
  if (words.length === 0) return null;
  return [...words, key].join("+");
}

const isSymbol = (name: string) => [...name].length === 1 && !/[\p{L}\p{N}]/u.test(name);

/** For in-app shortcuts and matching presses: bare keys count, and a shifted symbol stays itself ("?"). */
export function acceleratorFromKeyEventLoose(
  event: KeyPress,
  platform: ShortcutPlatform,
): string | null {
  if (LONE_MODIFIERS.has(event.key)) return null;
  const words = modifierWords(event, platform);
  const physical = physicalKey(event.code);
  if (words.length > 0 && physical) {
    if (event.shiftKey) words.push("Shift");
    return [...words, physical].join("+");
  }
  if (event.key === "Dead") return null;
  const typed = typedKeyName(event.key);
  if (event.shiftKey && !isSymbol(typed)) words.push("Shift");
  return [...words, typed].join("+");
}

export function keyEventMatches(
  event: KeyPress,
  accelerator: string,
  platform: ShortcutPlatform,
): boolean {
  if (!accelerator) return false;
  const pressed = acceleratorFromKeyEventLoose(event, platform);
  return pressed !== null && pressed.toLowerCase() === accelerator.toLowerCase();
}

const MODIFIER_WORD =
  /(?:^|\+|\s)(?:cmdorctrl|commandorcontrol|cmd|command|ctrl|control|alt|option|super|meta)\s*\+/i;

export function hasModifier(accelerator: string): boolean {
  return MODIFIER_WORD.test(accelerator);
}

export function isWinV(accelerator: string): boolean {
  return /^\s*(?:meta|super|win)\s*\+\s*v\s*$/i.test(accelerator);
}

/** The parts of an accelerator; a trailing "+" is the plus key itself ("Ctrl++"). */
export function acceleratorParts(accelerator: string): string[] {
  if (accelerator === "+") return ["+"];
  if (accelerator.endsWith("+")) {
    const head = accelerator.slice(0, -1).replace(/\+$/, "");
    return [...head.split("+").filter((part) => part.trim() !== ""), "+"];
  }
  return accelerator.split("+");
}

const KEY_ALIASES: Readonly<Record<string, string>> = {
  return: "enter",
  esc: "escape",
  del: "delete",
};

function normalise(accelerator: string, platform: ShortcutPlatform): string {
  const parts = acceleratorParts(accelerator);
  const last = parts[parts.length - 1]!;
  const keyText = last.trim().toLowerCase();
  const key = keyText === "" && last.length > 0 ? "space" : (KEY_ALIASES[keyText] ?? keyText);
  const modifiers = new Set<string>();
  for (const raw of parts.slice(0, -1)) {
    const word = raw.trim().toLowerCase();
    if (word === "") continue;
    if (word === "shift") modifiers.add("shift");
    else if (word === "alt" || word === "option") modifiers.add("alt");
    else if (word === "ctrl" || word === "control") modifiers.add("ctrl");
    else if (
      word === "cmdorctrl" ||
      word === "commandorcontrol" ||
      word === "cmdorcontrol" ||
      word === "commandorctrl"
    )
      modifiers.add(platform === "macos" ? "meta" : "ctrl");
    else modifiers.add("meta");
  }
  return [...[...modifiers].sort(), key].join("+");
}

/** Whether two accelerators name the same keys on the platform; an empty one is never the same. */
export function sameAccelerator(a: string, b: string, platform: ShortcutPlatform): boolean {
  if (!a || !b) return false;
  return normalise(a, platform) === normalise(b, platform);
}

const MAC_MODIFIER_ORDER = ["⌃", "⌥", "⇧", "⌘"];

function partText(token: string, platform: ShortcutPlatform): string {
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
      return [...token].length === 1 ? token.toUpperCase() : token;
  }
}

/** "CmdOrCtrl+Shift+V" reads "Ctrl+Shift+V" on Linux and Windows and "⇧⌘V" on macOS. */
export function formatAccelerator(accelerator: string, platform: ShortcutPlatform): string {
  if (!accelerator) return "";
  const parts = acceleratorParts(accelerator).map((part) => partText(part.trim(), platform));
  if (platform !== "macos") return parts.join("+");
  const modifiers = MAC_MODIFIER_ORDER.filter((symbol) => parts.includes(symbol));
  return [...modifiers, ...parts.filter((part) => !MAC_MODIFIER_ORDER.includes(part))].join("");
}
