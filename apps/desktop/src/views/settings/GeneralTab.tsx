// General: the setup status, launch at login, the updater's row and low power mode.
import { useState } from "react";
import { globalHotkeyValue, type ShortcutSettings } from "@tarno/core/shortcuts";
import { Button } from "../../components/controls";
import { detectPlatform, writeLocal } from "../../foundations/detect";
import { platform as native } from "../../platform/adapter";
import { useDevices } from "../../store/hooks";
import { Choice, Note, Row, Section } from "./rows";
import { useCoreRead, useSettingsRecord } from "./record";
import { askForPairingScreen, providedRow, type SettingsTabProps } from "./slots";
import { BATTERY_FLOORS, lowPowerWrites, setupItems, setupLine, type SetupItem } from "./texts";

export const AUTOSTART_REQUESTED = "tarno.autostart.requested";
const AUTOSTART_REFUSED = "Tarno could not turn on launch at login.";
const LAUNCH = "Launch at login";

export interface GeneralTabProps extends SettingsTabProps {
  onTab(tab: string): void;
}

/** The capability report's status of one capability, in either shape the core answers. */
function capabilityStatus(report: unknown, name: string): string | null {
  if (typeof report !== "object" || report === null) return null;
  const record = report as Record<string, unknown>;
  const nested = record.capabilities as Record<string, unknown> | undefined;
  const entry = (record[name] ?? nested?.[name]) as { status?: unknown } | undefined;
  return typeof entry?.status === "string" ? entry.status : null;
}

/** Where the Tarno icon lives on each desktop. */
function trayPlace(platform: string): string {
  if (platform === "windows") return "system tray";
  if (platform === "macos") return "menu bar";
  return "panel";
}

function focusLaunchSwitch(): void {
  document.querySelector<HTMLElement>(`[data-setting-label="${LAUNCH}"] [role="switch"]`)?.focus();
}

export function GeneralTab({ checkForUpdatesToken, onOpenSetup, onTab }: GeneralTabProps) {
  const [settings, write] = useSettingsRecord();
  const devices = useDevices();
  const [capture] = useCoreRead(() => native.capture.getState(), {
    events: ["capture://changed"],
  });
  const [report] = useCoreRead(() => native.platform.capabilities());
  const [accessible] = useCoreRead(() => native.platform.accessibilityGranted());
  const [bound] = useCoreRead(() => native.hotkey.bound());
  const [autostart, , setAutostart] = useCoreRead(() => native.autostart.isEnabled());
  const [refusal, setRefusal] = useState<string | null>(null);

  const boundSummon =
    typeof bound === "object" && bound !== null
      ? (bound as Record<string, unknown>).summon
      : undefined;
  const summon =
    typeof boundSummon === "string" && boundSummon !== ""
      ? boundSummon
      : globalHotkeyValue(settings as ShortcutSettings, "hotkey");
  const items = setupItems({
    capture,
    syntheticPaste: capabilityStatus(report, "syntheticPaste"),
    accessibilityDenied: accessible === false,
    summon,
    autostart: autostart === true,
    devices: devices.length,
    settings,
  });

  const setUp = (item: SetupItem) => {
    switch (item.id) {
      case "capture":
      case "paste":
        return onOpenSetup("permissions");
      case "hotkey":
        return onTab("Shortcuts");
      case "startup":
        return focusLaunchSwitch();
      case "pairing":
        askForPairingScreen();
        return onTab("Devices");
      case "ai":
        return onOpenSetup("models");
    }
  };

  const launchAtLogin = async (on: boolean) => {
    writeLocal(AUTOSTART_REQUESTED, on ? "true" : "false");
    setAutostart(on);
    setRefusal(null);
    const answer = await native.autostart.setEnabled(on).catch(() => false);
    setAutostart(answer === true);
    if (on && answer !== true) setRefusal(AUTOSTART_REFUSED);
  };

  const battery =
    typeof settings.aiMinimumBatteryPercent === "number" ? settings.aiMinimumBatteryPercent : 20;
  const Updates = providedRow("updates");
  return (
    <>
      <Section title="Setup">
        {items.map((item) => (
          <div
            key={item.id}
            className="setup-health-row settings-setup-row"
            data-setup-item={item.id}
            data-complete={item.complete ? "" : undefined}
          >
            <span
              className="settings-setup-mark"
              data-state={item.complete ? "complete" : item.optional ? "optional" : "missing"}
              aria-hidden="true"
            >
              {item.complete ? "✓" : item.optional ? "" : "!"}
            </span>
            <span className="settings-row-text">
              <span className="settings-row-label">{item.label}</span>
              <span className="settings-row-detail">{setupLine(item)}</span>
            </span>
            {item.complete ? (
              <button
                type="button"
                className="icon-button"
                aria-label={`Open ${item.label}`}
                onClick={() => setUp(item)}
              >
                ›
              </button>
            ) : (
              <Button aria-label={`Set up ${item.label}`} onClick={() => setUp(item)}>
                Set up
              </Button>
            )}
          </div>
        ))}
      </Section>
      <Section title="Startup">
        <Row
          label={LAUNCH}
          detail="Start Tarno in the background when you sign in"
          message={refusal}
          toggle={{ on: autostart === true, onChange: (on) => void launchAtLogin(on) }}
        />
      </Section>
      <Section title="Updates">
        {Updates ? (
          <Updates checkForUpdatesToken={checkForUpdatesToken} onOpenSetup={onOpenSetup} />
        ) : (
          <Row label="Tarno updates" detail="Updates are not available in this build yet." />
        )}
      </Section>
      {Updates && (
        <Note>
          Tarno checks for updates shortly after it starts, at most once a day. You can also check
          from the Tarno icon in the {trayPlace(detectPlatform())}.
        </Note>
      )}
      <Section title="Battery">
        <Row
          label="Low power mode"
          detail="Pause background AI work when the battery is low. Copying, pasting and sync never pause."
          toggle={{
            on: battery > 0,
            onChange: (on) => {
              for (const [key, value] of lowPowerWrites(on)) void write(key, value);
            },
          }}
        />
        {battery > 0 && (
          <Row
            label="Pause below"
            detail="Background work stops at this charge level and resumes once the battery is above it or the charger is back."
            control={
              <Choice
                label="Pause below"
                value={battery}
                options={BATTERY_FLOORS.map((floor) => ({ value: floor, label: `${floor}%` }))}
                onChange={(floor) => void write("aiMinimumBatteryPercent", floor)}
                describe={(floor) => `${floor}%`}
              />
            }
          />
        )}
      </Section>
    </>
  );
}
