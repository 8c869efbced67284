// Puts the Devices tab into the settings view, over the page's clip store.
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { pageClipRepo } from "../../store/pageStore";
import { provideSettingsTab } from "../main/SettingsHost";
import { DevicesTab } from "./DevicesTab";
import type { DevicesServices } from "./services";

const NOT_STARTED = "The clip store has not started yet.";

function repo() {
  const current = pageClipRepo();
  if (!current) throw new Error(NOT_STARTED);
  return current;
}

const services: DevicesServices = {
  startPairing: () => repo().startPairing(),
  joinPairing: (text, options) => repo().joinPairing(text, options),
  cancelPairing: () => pageClipRepo()?.cancelPairing(),
  onPairing: (listener) => pageClipRepo()?.onPairing(listener) ?? (() => undefined),
  renameDevice: (id, name) => repo().renameDevice(id, name),
  unpairDevice: (id, onProgress) => repo().unpairDevice(id, onProgress),
  copyText: (text) =>
    invokeNative("copy_text", { text, html: null }, NO_PREVIEW, { announce: false }),
};

provideSettingsTab("Devices", () => <DevicesTab services={services} />);
