// Smart paste: formatting is stripped for terminals, code is left verbatim; and the reading of the
// core's "copied instead" failure, which is a notice for the user rather than an error.

import { applyTextTransform } from "../transforms/catalogue";

/** Executable names without folder and without ".exe" or ".app", lower case. */
export const TERMINAL_EXECUTABLES: ReadonlySet<string> = new Set([
  "windowsterminal",
  "wt",
  "cmd",
  "powershell",
  "pwsh",
  "conhost",
  "alacritty",
  "wezterm-gui",
  "wezterm",
  "kitty",
  "hyper",
  "warp",
  "ghostty",
  "iterm2",
  "iterm",
  "terminal",
  "apple_terminal",
  "gnome-terminal",
  "gnome-terminal-server",
  "konsole",
  "xterm",
  "urxvt",
  "tilix",
  "foot",
  // The other Linux terminals whose window classes the core gives their own paste key.
  "xfce4-terminal",
  "mate-terminal",
  "lxterminal",
  "qterminal",
  "terminology",
  "sakura",
  "st",
  "rxvt",
  "uxterm",
  "aterm",
  "eterm",
  "footclient",
  "kgx",
  "ptyxis",
  "contour",
  "rio",
  "cool-retro-term",
  "deepin-terminal",
  "io.elementary.terminal",
]);

export interface SmartPasteDecision {
  readonly transform: "plain-text" | null;
  readonly reason: string;
}

/** The target's executable name as the terminal list spells it; "" when there is none. */
export function targetExecutableName(path: string | null | undefined): string {
  const last = (path ?? "").split(/[\\/]/).pop() ?? "";
  return last
    .trim()
    .replace(/\.(exe|app)$/i, "")
    .trim()
    .toLowerCase();
}

/** The catalogue's "plain-text" transform, which smart paste applies for terminals. */
export function plainTextTransform(text: string): string {
  return applyTextTransform(text, "plain-text") ?? text;
}

/** What smart paste does with a clip of `kind` ("url" reads as "link") for the target at `path`. */
export function smartPasteDecision(
  path: string | null | undefined,
  clip: { kind: string; content: string },
): SmartPasteDecision {
  const name = targetExecutableName(path);
  if (name === "" || !TERMINAL_EXECUTABLES.has(name)) {
    return { transform: null, reason: "Pasting unchanged." };
  }
  const kind = clip.kind === "url" ? "link" : clip.kind;
  if (kind === "code")
    return { transform: null, reason: "Code is pasted verbatim into a terminal." };
  if (plainTextTransform(clip.content) !== clip.content) {
    return { transform: "plain-text", reason: "Stripped formatting for the terminal." };
  }
  return { transform: null, reason: "Already plain text." };
}

export const PASTE_UNAVAILABLE =
  "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";

/**
 * The reason and keys of a "Copied to the clipboard, but …. Press … in the target app." failure;
 * null for any other message.
 */
export function parseCopiedInstead(message: string): { reason: string; keys: string } | null {
  const match = /^Copied to the clipboard, but (.+)\. Press (\S+) in the target app\.?$/s.exec(
    message,
  );
  return match ? { reason: match[1]!, keys: match[2]! } : null;
}

/**
 * What a page shows for a paste the core could only copy: "Copied. Press … to paste" and the
 * reason as a sentence; null for any other message.
 */
export function readCopiedInstead(message: string): { title: string; detail: string } | null {
  const copied = parseCopiedInstead(message.trim());
  if (!copied) return null;
  const reason = copied.reason.startsWith("macOS")
    ? copied.reason
    : copied.reason.charAt(0).toUpperCase() + copied.reason.slice(1);
  return { title: `Copied. Press ${copied.keys} to paste`, detail: `${reason}.` };
}
