export { KeyboardHelp, type KeyboardHelpProps } from "./KeyboardHelp";
export { ShortcutRow, ShortcutsSettings, type ShortcutsSettingsProps } from "./ShortcutsSettings";
export { appShortcutForEvent, isEditableTarget, useAppShortcuts } from "./useAppShortcuts";
export { shortcutRegistryResolver, type RegistryPress } from "./resolver";
export { ShortcutsTab } from "./ShortcutsTab";
