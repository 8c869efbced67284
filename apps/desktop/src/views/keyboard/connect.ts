// Puts the shortcut registry behind the main window's keys and tooltips, and the Shortcuts tab
// into its settings.
import { detectPlatform } from "../../foundations/detect";
import { provideSettingsTab } from "../settings/slots";
import { connectShortcuts } from "../main/shortcutSeam";
import { shortcutRegistryResolver } from "./resolver";
import { ShortcutsTab } from "./ShortcutsTab";

export function connectKeyboard(): void {
  connectShortcuts(shortcutRegistryResolver(detectPlatform));
  provideSettingsTab("Shortcuts", ShortcutsTab);
}
