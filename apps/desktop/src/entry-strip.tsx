// Script entry of strip.html.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { StripPage } from "./views/pages";
import { registerStorageServices } from "./storage/runtimeServices";

registerStorageServices();
renderSurface(StripPage, "strip");
