// Puts the On-device AI tab into the settings view.
import { provideSettingsTab } from "../main/SettingsHost";
import { AiTab } from "./AiTab";

provideSettingsTab("On-device AI", () => <AiTab />);
