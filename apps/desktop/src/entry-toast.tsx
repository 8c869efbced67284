// Script entry of toast.html, the heads-up display.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { HudWindow } from "./views/HudWindow";
import { registerPageServices } from "./pageServices";

registerPageServices();
renderSurface(HudWindow, "toast");
