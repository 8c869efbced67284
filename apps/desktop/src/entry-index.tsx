import { startPage } from "./start";

startPage("index");
