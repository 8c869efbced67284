import { startPage } from "./start";

startPage("toast");
