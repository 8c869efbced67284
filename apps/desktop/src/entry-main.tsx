// Script entry of main.html.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { MainPage } from "./views/pages";
import { registerPageServices } from "./runtime/pageServices";
import { startPageClipStore } from "./store/pageStore";

registerPageServices();
startPageClipStore();
renderSurface(MainPage, "main");
// The agent host runs beside the views, whether or not they render.
void import("./agents/mcpHost").then((module) => module.startMcpHost()).catch(() => {});
