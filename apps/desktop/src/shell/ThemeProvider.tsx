// The shell context every view reads (platform, theme, shortcut text) and the provider that
// keeps the document's theme, platform and motion variables in step with it.
import { createContext, useCallback, useContext, useEffect, useMemo, useState } from "react";
import type { ReactNode } from "react";
import { logWarn } from "../errors/log";
import { defaultHotkeyFor } from "../foundations/hotkeys";
import { platformName, type Platform, type Surface } from "../foundations/platform";
import { clipStore, type Settings } from "../store/clipStore";
import { formatAccelerator } from "./accelerator";
import {
  HOTKEY_KEY,
  THEME_KEY,
  initialThemePreference,
  isThemePreference,
  pagePlatform,
  readLocal,
  systemTheme,
  themeParam,
  writeLocal,
  type Theme,
  type ThemePreference,
} from "../foundations/detect";
import { motionVariables } from "./motion";
import { installPressFeedback } from "./pressFeedback";

export interface ShellContextValue {
  theme: Theme;
  themePreference: ThemePreference;
  platform: Platform;
  platformName: string;
  hotkey: string;
  cycleThemePreference: () => void;
  setThemePreference: (preference: ThemePreference) => void;
}

const ShellContext = createContext<ShellContextValue | null>(null);

const NEXT_PREFERENCE: Record<ThemePreference, ThemePreference> = {
  system: "light",
  light: "dark",
  dark: "system",
};

export const UPDATE_CHECK_DELAY_MS = 5000;
export const NATIVE_LIBRARY_KEY_PREFIX = "tarno.nativeLibraryV2.";

// The strip page reads the settings only when the native library is turned off for it.
function followsSettings(surface: Surface): boolean {
  return surface !== "strip" || readLocal(`${NATIVE_LIBRARY_KEY_PREFIX}strip`) === "0";
}

export function ThemeProvider({ surface, children }: { surface: Surface; children: ReactNode }) {
  const [platform] = useState(pagePlatform);
  const [preference, setPreference] = useState(initialThemePreference);
  const [system, setSystem] = useState(systemTheme);
  const [accelerator, setAccelerator] = useState(
    () => readLocal(HOTKEY_KEY) || defaultHotkeyFor(platform),
  );
  const theme: Theme = preference === "system" ? system : preference;

  useEffect(installPressFeedback, []);

  useEffect(() => {
    if (!followsSettings(surface)) return;
    const store = clipStore();
    const apply = (settings: Settings) => {
      if (settings.hotkey) {
        setAccelerator(settings.hotkey);
        writeLocal(HOTKEY_KEY, settings.hotkey);
      }
      if (themeParam() === null && settings.theme) {
        const next = settings.theme === "dynamic" ? "system" : settings.theme;
        if (isThemePreference(next)) setPreference(next);
      }
    };
    const unsubscribe = store.subscribe("settings", () => apply(store.getSnapshot("settings")));
    apply(store.getSnapshot("settings"));
    return unsubscribe;
  }, [surface]);

  useEffect(() => {
    const timer = setTimeout(() => {
      import("../updates/updateCheck")
        .then((module) => module.checkForDesktopUpdateOnceDaily())
        .catch(() => {});
    }, UPDATE_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    let query: MediaQueryList;
    try {
      query = window.matchMedia("(prefers-color-scheme: dark)");
    } catch {
      return;
    }
    const follow = (event: MediaQueryListEvent) => setSystem(event.matches ? "dark" : "light");
    query.addEventListener("change", follow);
    return () => query.removeEventListener("change", follow);
  }, []);

  useEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = theme;
    root.dataset.platform = platform;
    for (const [name, value] of Object.entries(motionVariables()))
      root.style.setProperty(name, value);
    writeLocal(THEME_KEY, preference);
  }, [theme, preference, platform]);

  const setThemePreference = useCallback((next: ThemePreference) => {
    setPreference(next);
    clipStore()
      .updateSetting("theme", next)
      .catch((error: unknown) => logWarn("settings.theme.save.failed", {}, error));
  }, []);

  const value = useMemo<ShellContextValue>(
    () => ({
      theme,
      themePreference: preference,
      platform,
      platformName: platformName(platform),
      hotkey: formatAccelerator(accelerator, platform),
      setThemePreference,
      cycleThemePreference: () => setThemePreference(NEXT_PREFERENCE[preference]),
    }),
    [theme, preference, platform, accelerator, setThemePreference],
  );

  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): ShellContextValue {
  const value = useContext(ShellContext);
  if (!value) throw new Error("useShell must be used within ThemeProvider");
  return value;
}
