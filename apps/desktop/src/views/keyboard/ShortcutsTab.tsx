// The Shortcuts tab as the settings host mounts it: the page's settings, stored through the clip
// store, and the global hotkeys let go of while one is recorded.
import type { ShortcutSettings } from "@tarno/core/shortcuts/table";
import { logWarn } from "../../errors/log";
import { platform as native } from "../../platform/adapter";
import { detectPlatform } from "../../shell/detect";
import { clipStore } from "../../store/clipStore";
import { useSettings } from "../../store/hooks";
import { ShortcutsSettings } from "./ShortcutsSettings";

export function ShortcutsTab() {
  const settings = useSettings() as ShortcutSettings;
  return (
    <ShortcutsSettings
      settings={settings}
      platform={detectPlatform()}
      onChange={(key, value) => {
        clipStore()
          .updateSetting(key as never, value as never)
          .catch((error: unknown) => logWarn("settings.shortcut.failed", { key }, error));
      }}
      suspendGlobalHotkeys={(suspended) => {
        native.hotkey
          .setSuspended(suspended)
          .catch((error: unknown) => logWarn("hotkeys.suspend.failed", { suspended }, error));
      }}
    />
  );
}

export default ShortcutsTab;
