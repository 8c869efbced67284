// Fills the settings host's "Trash" tab with the Trash view over the page's clip store, its
// messages going to the main window's toast.
import { pageFeedback } from "../../feedback/FeedbackLayer";
import { provideSettingsTab } from "../main/SettingsHost";
import { TrashSettingsTab } from "./TrashSettingsTab";

function HostedTrashTab() {
  return <TrashSettingsTab toast={(message) => pageFeedback().toast(message)} />;
}

provideSettingsTab("Trash", HostedTrashTab);
