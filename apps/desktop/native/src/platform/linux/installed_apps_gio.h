// The installed applications through GIO's desktop-entry reader, and icons through a GTK icon
// theme of our own (one per lookup, so any thread may ask).
#pragma once

#include <memory>
#include <string>

#include "platform/installed_apps.h"

namespace tarno::linux_platform {

// `theme_name` is the icon theme to look in first ("" for the toolkit's default; hicolor always
// follows). Read the user's theme on the main thread and pass it here.
std::unique_ptr<InstalledApps> make_gio_installed_apps(std::string theme_name);

// The user's icon theme from the toolkit's settings; main thread, after the toolkit is up.
std::string current_icon_theme_name();

}  // namespace tarno::linux_platform
