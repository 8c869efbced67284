// The settings view of the main window: the search and the grouped tab list on the left, the
// chosen tab's header and rows on the right. Tabs built here are drawn here; the others come
// through their slots, and until one arrives its tab says what it waits for.
import { useEffect, type ReactNode } from "react";
import { detectPlatform } from "../../foundations/detect";
import { logWarn } from "../../errors/log";
import { pageClipRepo } from "../../store/pageStore";
import { clipStore } from "../../store/clipStore";
import { CaptureTab } from "./CaptureTab";
import { GeneralTab } from "./GeneralTab";
import { HistoryTab } from "./HistoryTab";
import { ShortcutsFrame } from "./ShortcutsFrame";
import { AppearanceTab, PasteStripTab, PrivacyTab } from "./SimpleTabs";
import { SettingsSearch } from "./SettingsSearch";
import { SupportTab } from "./SupportTab";
import { providedTab, useSettingsSlots, type SettingsTabProps } from "./slots";
import { ALL_TABS, NOT_AVAILABLE, TAB_DESCRIPTIONS, TAB_GROUPS, WAITING_FOR } from "./tabs";
import "./settings.css";

export interface SettingsViewProps extends SettingsTabProps {
  tab: string;
  onTab(tab: string): void;
}

const RESET_ON_OPEN = ["aiOnlyOnWifi", "aiOnlyWhileCharging", "aiOnlyWhileIdle"] as const;

/** Opening reads the stored record again and clears the AI conditions no row offers. */
function useOpening(): void {
  useEffect(() => {
    const repo = pageClipRepo() as { getSettings?: () => Promise<unknown> } | null;
    void (async () => {
      await repo?.getSettings?.().catch(() => undefined);
      const settings = clipStore().getSnapshot("settings") as Record<string, unknown>;
      for (const key of RESET_ON_OPEN) {
        if (settings[key] === true) {
          await clipStore()
            .updateSetting(key as never, false as never)
            .catch((error: unknown) => logWarn("settings.update.failed", { key }, error));
        }
      }
    })();
  }, []);
}

function TabBody({ tab, onTab, ...props }: SettingsViewProps): ReactNode {
  switch (tab) {
    case "General":
      return <GeneralTab {...props} onTab={onTab} />;
    case "Capture":
      return <CaptureTab />;
    case "Paste strip":
      return <PasteStripTab />;
    case "Shortcuts":
      return <ShortcutsFrame view={providedTab("Shortcuts")} props={props} />;
    case "History & storage":
      return <HistoryTab onTab={onTab} />;
    case "Privacy & security":
      return <PrivacyTab />;
    case "Appearance":
      return <AppearanceTab />;
    case "Support":
      return <SupportTab {...props} />;
  }
  const View = providedTab(tab);
  if (View) {
    return tab === "Trash" ? (
      <div data-setting-label="Deleted clips">
        <View {...props} />
      </div>
    ) : (
      <View {...props} onTab={onTab} />
    );
  }
  return (
    <div className="settings-waiting" role="status">
      <p className="settings-unavailable">{NOT_AVAILABLE}</p>
      {WAITING_FOR[tab] && <p className="settings-note">{WAITING_FOR[tab]}</p>}
    </div>
  );
}

export function SettingsView(props: SettingsViewProps) {
  useSettingsSlots();
  useOpening();
  const { tab, onTab } = props;
  return (
    <div className="settings-host settings-view">
      <nav className="settings-nav settings-tabs" aria-label="Settings sections">
        <SettingsSearch tabs={ALL_TABS} platform={detectPlatform()} onTab={onTab} />
        {TAB_GROUPS.map((group) => (
          <div
            key={group.heading ?? ""}
            className="settings-nav-group"
            role="group"
            aria-label={group.heading ?? undefined}
          >
            {group.heading && <span className="settings-nav-group-label">{group.heading}</span>}
            {group.tabs.map((name) => (
              <button
                key={name}
                type="button"
                className="settings-nav-item"
                aria-current={name === tab ? "page" : undefined}
                onClick={() => onTab(name)}
              >
                {name}
              </button>
            ))}
          </div>
        ))}
      </nav>
      <section className="settings-panel" aria-label={tab} data-settings-tab={tab}>
        <header className="settings-page-header">
          <h2 className="settings-panel-title">{tab}</h2>
          {TAB_DESCRIPTIONS[tab] && (
            <p className="settings-tab-description">{TAB_DESCRIPTIONS[tab]}</p>
          )}
        </header>
        <div className="settings-tab-body">
          <TabBody {...props} />
        </div>
      </section>
    </div>
  );
}
