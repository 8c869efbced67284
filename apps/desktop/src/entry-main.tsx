// Script entry of main.html. The page's start-up and the window's view are asked for together, so
// they load side by side, the start-up first so that its style sheets come first as they always
// have; a view that fails to load leaves the page able to say so.
import "./styles/app.css";
import { holdKeysFromStart } from "./shell/earlyKeys";

holdKeysFromStart();
const page = import("./mainPage");
const view = import("./views/MainWindow");
void page.then((start) => start.startMainPage(view));
