// The main window's page start-up, which its entry loads beside the window's view.
import type { ComponentType } from "react";
import { lazy } from "react";
import { renderSurface } from "./shell/renderSurface";
import { mainPageWith } from "./views/pages";
import { viewDrawn } from "./shell/viewReady";
import { registerPageServices } from "./pageServices";
import { startPageClipStore } from "./store/pageStore";
import { setPasteSources } from "./platform/adapter";
import { setFileTextLoader } from "./library/libraryApi";
import { provideMainSlot } from "./views/main/slots";
import { stackSlotFor } from "./views/stack/StackSlot";
import "./views/onboarding/provide";
import "./views/transfers/provide";

/** Starts the page's services and store, and draws `view` once it has loaded. */
export function startMainPage(view: Promise<{ default: ComponentType }>): void {
  registerPageServices();
  // The store opens its storage and keys once the window's first frame is drawn (at once while
  // the window is hidden): the first frame shows none of it, and the list it shows is the core's.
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
  // Drawn once the view has loaded beside this module: drawn on a loading shell first, the view
  // would wait out React's throttle on revealing content. A view that failed to load is drawn
  // through the window's error boundary.
  const draw = (View: ComponentType) => renderSurface(mainPageWith(View), "main");
  void view.then(
    (module) => draw(module.default),
    () => draw(lazy(() => view)),
  );
  void viewDrawn().then(() => document.getElementById("face-warmup")?.remove());
  // The agent host runs beside the views, whether or not they render; after the first frame.
  void viewDrawn()
    .then(() => import("./agents/mcpHost"))
    .then((module) => module.startMcpHost())
    .catch(() => {});
}
