// Settings › Sync: how sync stands, the two ways clips travel and local-only mode, what happens to
// clips that arrive, and the inspector folded at the foot.
import { useCallback, useState } from "react";
import { messageOf } from "@tarno/core/shared";
import { useDevices } from "../../store/hooks";
import { Banner, Row, Section, Note } from "../settings/rows";
import { useSettingsRecord } from "../settings/record";
import type { Tone } from "../settings/texts";
import { SyncInspector, type InspectedDevice, type SyncInspection } from "./SyncInspector";
import "./sync.css";

export type SyncPreferenceKey = "p2pSyncEnabled" | "relaySyncEnabled";
type Preferences = Record<SyncPreferenceKey, boolean>;

export interface SyncTabServices {
  setSyncPreference(key: SyncPreferenceKey, value: boolean): Promise<boolean>;
  syncPreferences(): Promise<Preferences>;
  autoCopyRemote(): boolean;
  setAutoCopyRemote(on: boolean): void;
  inspectSync(): Promise<SyncInspection>;
  copyText(text: string): Promise<unknown>;
}

export const PREFERENCE_NOT_APPLIED = "The sync preference was not applied.";
const UPDATE_FAILED = "Could not update sync settings.";

interface BannerText {
  tone: Tone;
  title: string;
  detail: string;
  action: string;
  pairing: boolean;
}

/** What the banner says, first rule that applies. */
export function syncBanner(
  localOnly: boolean,
  devices: readonly InspectedDevice[],
  preferences: Preferences,
): BannerText {
  const known = devices.length;
  const action = known > 1 ? "Manage" : "Pair a device";
  const pairing = known <= 1;
  if (localOnly) {
    return {
      tone: "neutral",
      title: "Local-only mode is on",
      detail:
        "Clips stay on this device and never leave it. Sync stays off until you turn local-only off.",
      action: "Turn off",
      pairing: false,
    };
  }
  if (known <= 1) {
    return {
      tone: "neutral",
      title: "No other devices yet",
      detail: "Pair a phone or another computer to share your clipboard.",
      action,
      pairing,
    };
  }
  if (!preferences.p2pSyncEnabled && !preferences.relaySyncEnabled) {
    return {
      tone: "warning",
      title: "Sync is off",
      detail: "Both ways of syncing are turned off below, so clips stay on this computer.",
      action,
      pairing,
    };
  }
  const others = devices.filter((d) => !d.isCurrent && d.trustState !== "revoked");
  if (others.length > 0 && others.every((d) => d.trustState === "recovery-required")) {
    return {
      tone: "warning",
      title: "Your devices need pairing again",
      detail: "This computer's key changed. Pair each device again to sync with it.",
      action,
      pairing,
    };
  }
  return {
    tone: "success",
    title: `Syncing across ${known} devices`,
    detail: "Clips are shared end-to-end encrypted with your paired devices.",
    action,
    pairing,
  };
}

export function SyncTab({
  services,
  onTab,
}: {
  services: SyncTabServices;
  onTab?: (tab: string) => void;
}) {
  const [settings, write] = useSettingsRecord();
  const devices = useDevices() as unknown as readonly InspectedDevice[];
  const localOnly = settings.localOnlyMode === true;
  const stored: Preferences = {
    p2pSyncEnabled: settings.p2pSyncEnabled !== false,
    relaySyncEnabled: settings.relaySyncEnabled !== false,
  };
  // The switches' own copy: changed at once, put back from the stored record on a failure.
  const [copy, setCopy] = useState<Partial<Preferences>>({});
  const preferences: Preferences = { ...stored, ...copy };
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<{
    message: string;
    key: SyncPreferenceKey;
    value: boolean;
  } | null>(null);
  const [autoCopy, setAutoCopy] = useState(() => services.autoCopyRemote());
  const [inspecting, setInspecting] = useState(false);

  const change = useCallback(
    async (key: SyncPreferenceKey, value: boolean) => {
      const previous = preferences[key];
      setCopy((c) => ({ ...c, [key]: value }));
      setBusy(true);
      setFailure(null);
      try {
        const applied = await services.setSyncPreference(key, value);
        if (applied === false) throw new Error(PREFERENCE_NOT_APPLIED);
      } catch (error) {
        const back = await services.syncPreferences().catch(() => null);
        setCopy((c) => ({ ...c, [key]: back ? back[key] : previous }));
        setFailure({ message: messageOf(error) || UPDATE_FAILED, key, value });
      } finally {
        setBusy(false);
      }
    },
    [preferences, services],
  );

  const banner = syncBanner(localOnly, devices, preferences);
  const act = () => {
    if (localOnly) void write("localOnlyMode", false);
    else onTab?.("Devices");
  };

  return (
    <div className="sync-tab">
      <Banner tone={banner.tone} title={banner.title} detail={banner.detail} label={banner.title}>
        <button type="button" className="btn btn-small" onClick={act}>
          {banner.action}
        </button>
      </Banner>
      <Section title="How clips travel">
        <Row
          label="Local network"
          detail="Devices on the same Wi-Fi sync directly. Fastest."
          toggle={{
            on: preferences.p2pSyncEnabled,
            onChange: (on) => void change("p2pSyncEnabled", on),
            disabled: localOnly || busy,
          }}
        />
        <Row
          label="Over the internet"
          detail="An encrypted relay carries clips when your devices are apart"
          toggle={{
            on: preferences.relaySyncEnabled,
            onChange: (on) => void change("relaySyncEnabled", on),
            disabled: localOnly || busy,
          }}
        />
        <Row
          label="Local-only mode"
          detail="Pause all sync. Clips stay on this computer until you turn it off."
          toggle={{ on: localOnly, onChange: (on) => void write("localOnlyMode", on) }}
        />
      </Section>
      {failure && (
        <div className="sync-tab-failure" role="alert">
          <span>{failure.message}</span>
          <button
            type="button"
            className="btn btn-small"
            disabled={busy}
            onClick={() => void change(failure.key, failure.value)}
          >
            Try again
          </button>
        </div>
      )}
      <Section title="Incoming clips">
        <Row
          label="Auto-copy from paired devices"
          detail={
            <>
              When a phone saves to Tarno, place safe text clips on this device's clipboard for{" "}
              <kbd>Ctrl+V</kbd>
            </>
          }
          toggle={{
            on: autoCopy,
            onChange: (on) => {
              setAutoCopy(on);
              services.setAutoCopyRemote(on);
            },
            disabled: localOnly,
          }}
        />
        <Row
          label="Download full images"
          detail="Keep every synced picture on this computer so it opens offline. When off, a full image downloads when you open it"
          toggle={{
            on: settings.downloadFullImages !== false,
            onChange: (on) => void write("downloadFullImages", on),
            disabled: localOnly,
          }}
        />
      </Section>
      <Note>
        Clips are end-to-end encrypted either way. Cloud accounts are only used for the backups you
        make under Backup.
      </Note>
      <details
        className="sync-tab-inspector"
        onToggle={(event) => setInspecting((event.target as HTMLDetailsElement).open)}
      >
        <summary>Sync inspector</summary>
        {inspecting && (
          <SyncInspector
            inspect={services.inspectSync}
            copyText={(text) => services.copyText(text)}
          />
        )}
      </details>
    </div>
  );
}
