// X11-only window properties, kept apart because Xlib's macros clash with ordinary names.
#pragma once

#include <gdk/gdk.h>

namespace tarno::shell {

// Tells the window manager to draw the window's frame dark or light; false off X11.
bool set_theme_variant(GdkWindow* window, bool dark);

}  // namespace tarno::shell
