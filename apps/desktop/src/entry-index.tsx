// Script entry of index.html, the development preview of the main window or the strip.
import "./styles/app.css";
import { renderIndexPage } from "./shell/renderSurface";
import { MainPage, StripPage } from "./views/pages";
import { registerPageServices } from "./pageServices";

registerPageServices();
renderIndexPage(MainPage, StripPage);
