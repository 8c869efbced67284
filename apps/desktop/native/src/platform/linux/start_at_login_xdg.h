// Start at login as an XDG autostart desktop file: present means on, unless the desktop's own
// settings turned it off inside the file (Hidden=true, X-GNOME-Autostart-enabled=false).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/start_at_login.h"

namespace tarno::linux_platform {

// `entry` is the file (${XDG_CONFIG_HOME:-~/.config}/autostart/<id>.desktop); `text` is what
// turning it on writes there, through a temporary file in the same folder and a rename.
std::unique_ptr<StartAtLogin> make_xdg_start_at_login(std::filesystem::path entry,
                                                      std::string text);

}  // namespace tarno::linux_platform
