// The tray as a StatusNotifierItem on the session bus, its menu exported through dbusmenu, and the
// desktop's colour scheme from the settings portal (GSettings when there is no portal).
#pragma once

#include <memory>

#include "platform/tray.h"

namespace tarno::linux_platform {

// Lives on the main thread: create it there, after the toolkit is up.
std::unique_ptr<Tray> make_sni_tray();

}  // namespace tarno::linux_platform
