import { startPage } from "./start";

startPage("main");
