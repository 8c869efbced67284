// What a page learns about itself at start: locale, platform, window and theme.
import { shellFacts } from "../bridge";
import { isPlatform, type Platform } from "./platform";
import { textDirectionOf } from "./textDirection";

export type ThemePreference = "light" | "dark" | "system";
export type Theme = "light" | "dark";
export type PageWindow = "main" | "strip" | "tray";

export const THEME_KEY = "tarno.theme";
export const HOTKEY_KEY = "tarno.hotkey";

export function isThemePreference(value: unknown): value is ThemePreference {
  return value === "light" || value === "dark" || value === "system";
}

function param(name: string): string | null {
  try {
    return new URLSearchParams(window.location.search).get(name);
  } catch {
    return null;
  }
}

export function readLocal(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Local storage may be full or refused; the value is then only kept for this page.
  }
}

/** Sets the document's language and direction; answers the locale in use. */
export function applyLocale(): string {
  const given = param("locale")?.trim();
  const locale = given || navigator.languages?.[0] || navigator.language || "en";
  document.documentElement.lang = locale;
  document.documentElement.dir = textDirectionOf(locale);
  return locale;
}

/**
 * The platform the shell reports. The user agent is not consulted: it can claim anything, and
 * outside the shell (a development browser) the pages behave as they do on this system, Linux.
 */
export function detectPlatform(): Platform {
  const reported = shellFacts()?.platform;
  return isPlatform(reported) ? reported : "linux";
}

export function pagePlatform(): Platform {
  const given = param("platform");
  return isPlatform(given) ? given : detectPlatform();
}

export function pageWindow(): PageWindow {
  const given = param("window");
  return given === "strip" || given === "tray" ? given : "main";
}

export function systemTheme(): Theme {
  try {
    return window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  } catch {
    return "light";
  }
}

/** The theme given in the page address, if any: it wins over every other source. */
export function themeParam(): ThemePreference | null {
  const given = param("theme");
  return isThemePreference(given) ? given : null;
}

export function initialThemePreference(): ThemePreference {
  const stored = readLocal(THEME_KEY);
  return themeParam() ?? (isThemePreference(stored) ? stored : "system");
}

/** True inside the desktop application. */
export function isDesktopShell(): boolean {
  return shellFacts() !== null;
}

/** True when the shell has put its facts into the page at all, well-formed or not. */
export function hasShellBridge(): boolean {
  return typeof window !== "undefined" && "__TARNO_SHELL__" in window;
}
