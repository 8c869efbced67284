// Settings as this build has them: the settings search and a tab list, with the tabs other parts
// of the application fill in through `provideSettingsTab`. A tab nobody has filled says so plainly.
import { useSyncExternalStore, type ComponentType } from "react";
import { detectPlatform } from "../../foundations/detect";
import { SettingsSearch } from "../settings/SettingsSearch";
import type { OnboardingStep, SettingsTab } from "./navigation";

export const SETTINGS_TABS: readonly SettingsTab[] = [
  "General",
  "Capture",
  "Shortcuts",
  "Privacy & security",
  "Trash",
  "Sync",
  "Devices",
  "File transfers",
];

export const NOT_AVAILABLE = "This part of Settings is not available in this build yet.";

export interface SettingsTabProps {
  checkForUpdatesToken: number;
  onOpenSetup(step: OnboardingStep): void;
}

const provided = new Map<SettingsTab, ComponentType<SettingsTabProps>>();
const listeners = new Set<() => void>();
let version = 0;

/** Fills one settings tab; the last call for a tab wins. */
export function provideSettingsTab(tab: SettingsTab, view: ComponentType<SettingsTabProps>): void {
  provided.set(tab, view);
  version++;
  for (const listener of [...listeners]) listener();
}

function useProvidedVersion(): number {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => version,
  );
}

export interface SettingsHostProps extends SettingsTabProps {
  tab: SettingsTab;
  onTab(tab: SettingsTab): void;
}

export function SettingsHost({ tab, onTab, checkForUpdatesToken, onOpenSetup }: SettingsHostProps) {
  useProvidedVersion();
  const View = provided.get(tab);
  return (
    <div className="settings-host">
      <nav className="settings-tabs" aria-label="Settings sections">
        <SettingsSearch
          tabs={SETTINGS_TABS}
          platform={detectPlatform()}
          onTab={(name) => onTab(name as SettingsTab)}
        />
        {SETTINGS_TABS.map((name) => (
          <button
            key={name}
            type="button"
            className="settings-tab"
            aria-current={name === tab ? "page" : undefined}
            onClick={() => onTab(name)}
          >
            {name}
          </button>
        ))}
      </nav>
      <section className="settings-panel" aria-label={tab}>
        <h2 className="settings-panel-title">{tab}</h2>
        {View ? (
          <View checkForUpdatesToken={checkForUpdatesToken} onOpenSetup={onOpenSetup} />
        ) : (
          <p className="settings-unavailable">{NOT_AVAILABLE}</p>
        )}
      </section>
    </div>
  );
}
