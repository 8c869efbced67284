// The settings view with every tab other areas fill, loaded when the settings first open (or
// after the window's first frame), so the window's first script carries none of them.
import "../trash/provide";
import "../ai/provide";
import "../agents/provide";
import "../backup/provide";
import "../sync/provide";
import "../devices/provide";
import "../settings/provide";

export { SettingsHost as default } from "./SettingsHost";
