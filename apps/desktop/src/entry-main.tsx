// Script entry of main.html.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { mainPageWith } from "./views/pages";
import MainWindow from "./views/MainWindow";
import { viewDrawn } from "./shell/viewReady";
import { registerPageServices } from "./pageServices";
import { startPageClipStore } from "./store/pageStore";
import { setPasteSources } from "./platform/adapter";
import { setFileTextLoader } from "./library/libraryApi";
import { provideMainSlot } from "./views/main/slots";
import { stackSlotFor } from "./views/stack/StackSlot";
import "./views/onboarding/provide";
import "./views/transfers/provide";

registerPageServices();
// The store opens its storage and keys once the window's first frame is drawn (at once while the
// window is hidden): the first frame shows none of it, and the list it shows is the core's.
const repo = startPageClipStore(viewDrawn());
setPasteSources(
  () => ({
    plaintextOf: (id) => repo.plaintextOf(id),
    htmlFlavorOf: (id) => repo.htmlFlavorOf(id),
    clipboardImageDataUrl: (id) => repo.images.clipboardImageDataUrl(id),
    recordPaste: (id) => repo.recordPaste(id),
  }),
  () => repo.settings as { smartPasteEnabled?: boolean },
);
// A file clip's text lives in its blob; a secret's is never read for a list.
setFileTextLoader(async (detail) =>
  detail.sensitive || !detail.blob ? null : (await repo.plaintextOfMany([detail.id])) || null,
);
provideMainSlot("Stack", stackSlotFor(repo));
renderSurface(mainPageWith(MainWindow), "main");
void viewDrawn().then(() => document.getElementById("face-warmup")?.remove());
// The agent host runs beside the views, whether or not they render.
void import("./agents/mcpHost").then((module) => module.startMcpHost()).catch(() => {});
