// Puts file transfers into the main window: the Send files page, the prompt for offered files,
// the toolbar's count, and the File transfers tab of the settings, over the store's settings and
// paired devices.
import { pageClipRepo } from "../../store/pageStore";
import type { TransferDevice } from "../../transfers/keys";
import { configureTransfers, type TransferSettings } from "../../transfers/service";
import { provideSettingsTab } from "../settings/slots";
import { provideMainSlot } from "../main/slots";
import { OfferPrompt } from "./OfferPrompt";
import { TransfersPage, useTransfersInProgress } from "./TransfersPage";
import { TransfersSettings } from "./TransfersSettings";

provideMainSlot("Transfers", TransfersPage);
provideMainSlot("TransferPrompt", OfferPrompt);
provideMainSlot("useTransfersInProgress", useTransfersInProgress);
provideSettingsTab("File transfers", ({ onOpenSetup }) => (
  <TransfersSettings onPairDevice={() => onOpenSetup("pairing")} />
));

const NO_SETTINGS: TransferSettings = {};
const NO_DEVICES: readonly TransferDevice[] = [];

configureTransfers({
  settings: {
    get: () =>
      (pageClipRepo()?.getSettingsSnapshot() as TransferSettings | undefined) ?? NO_SETTINGS,
    update: async (key, value) => {
      const repo = pageClipRepo();
      if (!repo) throw new Error("The clip store has not started yet.");
      await repo.updateSetting(key, value as never);
    },
    subscribe: (listener) => pageClipRepo()?.subscribeSettings(listener) ?? (() => {}),
  },
  // The manager starts with the first view that shows transfers, after the store was made.
  devices: {
    list: () => pageClipRepo()?.getDevices() ?? NO_DEVICES,
    subscribe: (listener) => pageClipRepo()?.subscribeDevices(listener) ?? (() => {}),
  },
});
