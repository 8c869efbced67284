// The desktop on X11: the window in front and the stacking order from the EWMH properties, the
// process behind a window from the X server's client record (the window's _NET_WM_PID when the
// server cannot tell) and /proc, focus through a _NET_ACTIVE_WINDOW request, and keys through
// XTest. One display connection of its own, every call under one lock.
#pragma once

#include <memory>

#include "platform/foreground_window.h"
#include "platform/key_injector.h"

namespace tarno::linux_platform {

class X11Desktop : public ForegroundWindow, public KeyInjector {};

// None when the display given by DISPLAY cannot be opened.
std::unique_ptr<X11Desktop> make_x11_desktop();

}  // namespace tarno::linux_platform
