// Puts the MCP tab into the settings view.
import { provideSettingsTab } from "../main/SettingsHost";
import { McpTab } from "./McpTab";

provideSettingsTab("MCP", () => <McpTab />);
