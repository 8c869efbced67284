// Script entry of main.html.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { MainPage } from "./views/pages";
import { registerPageServices } from "./pageServices";
import { startPageClipStore } from "./store/pageStore";
import { setPasteSources } from "./platform/adapter";
import { setFileTextLoader } from "./library/libraryApi";
import { provideMainSlot } from "./views/main/slots";
import { stackSlotFor } from "./views/stack/StackSlot";
import "./views/onboarding/provide";
import "./views/transfers/provide";

registerPageServices();
const repo = startPageClipStore();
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
renderSurface(MainPage, "main");
// The agent host runs beside the views, whether or not they render.
void import("./agents/mcpHost").then((module) => module.startMcpHost()).catch(() => {});
