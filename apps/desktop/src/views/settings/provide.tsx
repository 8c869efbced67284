// Fills General's update row and Support's log row in the main window's settings.
import { provideSettingsRow } from "./slots";
import { SupportLogRow } from "./SupportLogRow";
import { UpdateRow } from "./UpdateRow";

provideSettingsRow("updates", UpdateRow);
provideSettingsRow("logs", SupportLogRow);
