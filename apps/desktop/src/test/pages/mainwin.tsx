// The main window for its Chromium tests: the real page over the fake core the test installs,
// with the clip store's removal, concealing and pinning replaced by ones that log what they did
// into `window.mainLog`, since the fake core has no database.
import "../../styles/app.css";
import MainWindow from "../../views/MainWindow";
import { MainServicesContext, pageServices, type MainServices } from "../../views/main/services";
import { renderSurface } from "../../shell/renderSurface";

const log: string[] = [];
(window as unknown as { mainLog: string[] }).mainLog = log;

const services: MainServices = {
  ...pageServices,
  async removeClips(ids) {
    log.push(`remove ${ids.join(",")}`);
    return {
      changed: ids.length,
      label: `Moved ${ids.length} ${ids.length === 1 ? "clip" : "clips"} to Trash`,
      revert: async () => void log.push(`restore ${ids.join(",")}`),
    };
  },
  async setConcealed(card, concealed) {
    log.push(`conceal ${card.id} ${concealed}`);
    return { changed: 1, label: concealed ? "Concealed 1 clip" : "Stopped concealing 1 clip" };
  },
  async setPinned(card, pinned) {
    log.push(`pin ${card.id} ${pinned}`);
  },
  closeWindow() {
    log.push("close window");
  },
};

function Page() {
  return (
    <MainServicesContext.Provider value={services}>
      <MainWindow />
    </MainServicesContext.Provider>
  );
}

renderSurface(Page, "main");
