// The Shortcuts tab as the settings host mounts it: the page's settings, stored through the clip
// store; global hotkeys registered with the core as they are recorded, let go of while one is
// recorded, and marked when nothing is bound to them.
import { useCallback, useEffect, useState } from "react";
import {
  GLOBAL_HOTKEYS,
  globalHotkeyValue,
  type GlobalHotkeyKey,
  type ShortcutSettings,
} from "@tarno/core/shortcuts";
import { logWarn } from "../../errors/log";
import { platform as native } from "../../platform/adapter";
import { detectPlatform } from "../../foundations/detect";
import { clipStore } from "../../store/clipStore";
import { useSettings } from "../../store/hooks";
import { ShortcutsSettings } from "./ShortcutsSettings";

type Bound = Partial<Record<GlobalHotkeyKey, string>>;

const REGISTER: Record<GlobalHotkeyKey, (accelerator: string) => Promise<string>> = {
  hotkey: (a) => native.hotkey.registerSummon(a),
  pastePlainHotkey: (a) => native.hotkey.registerPastePlain(a),
  createClipHotkey: (a) => native.hotkey.registerCreateClip(a),
  startStackHotkey: (a) => native.hotkey.registerStartStack(a),
};

/** The core's bound labels by setting; null when it answers nothing usable. */
function boundBySetting(answer: unknown): Bound | null {
  if (typeof answer !== "object" || answer === null) return null;
  const record = answer as Record<string, unknown>;
  const text = (name: string) => (typeof record[name] === "string" ? record[name] : "");
  return {
    hotkey: text("summon"),
    pastePlainHotkey: text("pastePlain"),
    createClipHotkey: text("createClip"),
    startStackHotkey: text("startStack"),
  };
}

export function ShortcutsTab() {
  const settings = useSettings() as ShortcutSettings;
  const [bound, setBound] = useState<Bound | null>(null);
  const readBound = useCallback(() => {
    native.hotkey.bound().then(
      (answer) => setBound(boundBySetting(answer)),
      () => setBound(null),
    );
  }, []);
  const globals = GLOBAL_HOTKEYS.map((hotkey) => globalHotkeyValue(settings, hotkey.key)).join(
    "\n",
  );
  useEffect(readBound, [readBound, globals]);

  return (
    <ShortcutsSettings
      settings={settings}
      platform={detectPlatform()}
      bound={bound}
      onChange={(key, value) => {
        clipStore()
          .updateSetting(key as never, value as never)
          .catch((error: unknown) => logWarn("settings.shortcut.failed", { key }, error));
      }}
      registerGlobal={async (key, accelerator) => {
        try {
          return await REGISTER[key](accelerator);
        } finally {
          readBound();
        }
      }}
      typesCharacter={(accelerator) => native.hotkey.typesCharacter(accelerator)}
      suspendGlobalHotkeys={(suspended) => {
        native.hotkey
          .setSuspended(suspended)
          .catch((error: unknown) => logWarn("hotkeys.suspend.failed", { suspended }, error));
      }}
    />
  );
}

export default ShortcutsTab;
