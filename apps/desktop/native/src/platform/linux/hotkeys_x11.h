// Global shortcuts on X11: passive key grabs on the root window through a connection of their own
// (XCB, so a refused grab is answered to the call that asked, with no process-wide error
// handler), and a thread that hands each press and release to the handler.
#pragma once

#include <memory>

#include "platform/hotkey_registrar.h"

namespace tarno::linux_platform {

// None when the display given by DISPLAY cannot be opened.
std::unique_ptr<HotkeyRegistrar> make_x11_hotkeys();

}  // namespace tarno::linux_platform
