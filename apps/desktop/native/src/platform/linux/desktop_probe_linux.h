// The desktop session as X11 and the session bus describe it, asked afresh on each probe through a
// display connection of its own and the shared session-bus connection.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop_probe.h"

namespace tarno::linux_platform {

// `display_name` is the X display to ask ("" for $DISPLAY).
std::unique_ptr<DesktopProbe> make_desktop_probe(std::string display_name = "");

}  // namespace tarno::linux_platform
