// Puts the Devices tab into the settings view, over the page's clip store.
import type { PairingProgress, PairingStartResult } from "@tarno/core/pairing";
import { invokeNative, NO_PREVIEW } from "../../errors/invokeNative";
import { pageClipRepo } from "../../store/pageStore";
import { provideSettingsTab } from "../main/SettingsHost";
import { DevicesTab } from "./DevicesTab";
import type { DevicesServices, RotationProgress } from "./services";

const NOT_STARTED = "The clip store has not started yet.";
const NO_PAIRING = "Pairing devices is not available in this build yet.";

/** The store's pairing and removal, as far as this build's store has them. */
interface DeviceOperations {
  startPairing?(): Promise<PairingStartResult>;
  joinPairing?(text: string, options: { leaveCurrentGroup: boolean }): Promise<unknown>;
  cancelPairing?(): unknown;
  onPairing?(listener: (progress: PairingProgress) => void): () => void;
  unpairDevice?(id: string, onProgress: (progress: RotationProgress) => void): Promise<unknown>;
}

function repo() {
  const current = pageClipRepo();
  if (!current) throw new Error(NOT_STARTED);
  return current;
}

function operations(): DeviceOperations {
  return repo() as unknown as DeviceOperations;
}

function missing(): never {
  throw new Error(NO_PAIRING);
}

const services: DevicesServices = {
  startPairing: async () => {
    const store = operations();
    return store.startPairing ? store.startPairing() : missing();
  },
  joinPairing: async (text, options) => {
    const store = operations();
    return store.joinPairing ? store.joinPairing(text, options) : missing();
  },
  cancelPairing: () => pageClipRepo() && operations().cancelPairing?.(),
  onPairing: (listener) => {
    const store = pageClipRepo() as unknown as DeviceOperations | null;
    return store?.onPairing?.(listener) ?? (() => undefined);
  },
  renameDevice: (id, name) => repo().renameDevice(id, name),
  unpairDevice: async (id, onProgress) => {
    const store = operations();
    return store.unpairDevice ? store.unpairDevice(id, onProgress) : missing();
  },
  copyText: (text) =>
    invokeNative("copy_text", { text, html: null }, NO_PREVIEW, { announce: false }),
};

provideSettingsTab("Devices", () => <DevicesTab services={services} />);
