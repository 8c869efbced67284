// The main window for the settings tests: the real page over the fake core the test installs,
// its clip store opened over memory. ?older=N makes the store count N clips outside any shorter
// retention. `window.settingsRecord()` reads the store's settings record, `window.setSetting`
// changes one key as another window would, and `window.settingsReady` turns true once it started.
import "../../styles/app.css";
import { generateGroupKey, generateIdentity } from "@tarno/core/crypto";
import MainWindow from "../../views/MainWindow";
import { MainServicesContext, pageServices } from "../../views/main/services";
import { renderSurface } from "../../shell/renderSurface";
import { trackStoredBlobs, memoryBlobStore } from "../../blobs/blobStore";
import { registerRuntimeServices } from "../../runtime/runtimeContext";
import { MemoryStorage } from "../../storage/memoryStorage";
import { startPageClipStore } from "../../store/pageStore";

const params = new URLSearchParams(location.search);
registerRuntimeServices({
  loadKeys: async () => ({ identity: generateIdentity(), group: generateGroupKey(), retired: [] }),
  createStorage: (options) => new MemoryStorage(options),
  createBlobStore: () => trackStoredBlobs(memoryBlobStore()),
});
const repo = startPageClipStore();
const older = Number(params.get("older") ?? "0");
repo.clipsOutsideRetention = async () => older;

const page = window as unknown as Record<string, unknown>;
page.settingsRecord = () => repo.getSettingsSnapshot();
page.setSetting = (key: string, value: unknown) => repo.updateSetting(key as never, value as never);
page.settingsReady = false;
void repo.whenStarted().then(() => {
  page.settingsReady = true;
});

function Page() {
  return (
    <MainServicesContext.Provider value={pageServices}>
      <MainWindow />
    </MainServicesContext.Provider>
  );
}

renderSurface(Page, "main");
