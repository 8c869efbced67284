// Puts the Devices tab into the settings view, over the page's clip store.
import { useState } from "react";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { pageClipRepo } from "../../store/pageStore";
import { provideSettingsTab } from "../main/SettingsHost";
import { takePairingScreenAsk } from "../settings/slots";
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

function DevicesSlot() {
  // Read once as the tab opens: the setup list's "Set up" opens it on the pairing screen.
  const [pairing] = useState(takePairingScreenAsk);
  return <DevicesTab services={services} pairing={pairing} />;
}

provideSettingsTab("Devices", DevicesSlot);
