// The main window's settings: the settings view, opened at a tab of the navigation. Other parts
// of the application fill tabs through `provideSettingsTab`.
import { SettingsView } from "../settings/SettingsView";
import { NOT_AVAILABLE, ALL_TABS } from "../settings/tabs";
import type { SettingsTabProps } from "../settings/slots";
import type { SettingsTab } from "./navigation";

export { provideSettingsTab, provideSettingsRow } from "../settings/slots";
export type { SettingsTabProps } from "../settings/slots";
export { NOT_AVAILABLE };
export const SETTINGS_TABS = ALL_TABS as readonly SettingsTab[];

export interface SettingsHostProps extends SettingsTabProps {
  tab: SettingsTab;
  onTab(tab: SettingsTab): void;
}

export function SettingsHost({ tab, onTab, checkForUpdatesToken, onOpenSetup }: SettingsHostProps) {
  return (
    <SettingsView
      tab={tab}
      onTab={(name) => onTab(name as SettingsTab)}
      checkForUpdatesToken={checkForUpdatesToken}
      onOpenSetup={onOpenSetup}
    />
  );
}
