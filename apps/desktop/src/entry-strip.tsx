// Script entry of strip.html.
import "./styles/app.css";
import { renderSurface } from "./shell/renderSurface";
import { StripPage } from "./views/pages";
import { registerPageServices } from "./pageServices";

import { followStripEvents } from "./views/strip/stripEvents";
import { followSyncStatus } from "./store/syncStatus";

registerPageServices();
followStripEvents();
followSyncStatus();
renderSurface(StripPage, "strip");
