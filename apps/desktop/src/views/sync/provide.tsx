// Puts the Sync tab into the settings view, over the page's clip store and its device sync.
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { pageClipRepo, pageSync } from "../../store/pageStore";
import { provideSettingsTab } from "../main/SettingsHost";
import { SyncTab, type SyncTabServices } from "./SyncTab";

const NOT_STARTED = "The clip store has not started yet.";

function repo() {
  const current = pageClipRepo();
  if (!current) throw new Error(NOT_STARTED);
  return current;
}

const services: SyncTabServices = {
  setSyncPreference: (key, value) => repo().setSyncPreference(key, value),
  syncPreferences: () => repo().getSyncPreferences(),
  autoCopyRemote: () => pageClipRepo()?.isAutoCopyRemoteEnabled() ?? true,
  setAutoCopyRemote: (on) => pageClipRepo()?.setAutoCopyRemoteEnabled(on),
  inspectSync: async () =>
    (await pageSync()?.inspectSync()) ?? { inspection: null, devices: repo().getDevices() },
  copyText: (text) =>
    invokeNative("copy_text", { text, html: null }, NO_PREVIEW, { announce: false }),
};

provideSettingsTab("Sync", ({ onTab }) => <SyncTab services={services} onTab={onTab} />);
