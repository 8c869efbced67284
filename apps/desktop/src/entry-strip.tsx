import { startPage } from "./start";

startPage("strip");
