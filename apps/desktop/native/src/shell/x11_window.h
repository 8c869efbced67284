// X11-only window properties, kept apart because Xlib's macros clash with ordinary names.
#pragma once

#include <gdk/gdk.h>

namespace tarno::shell {

// Tells the window manager to draw the window's frame dark or light; false off X11.
bool set_theme_variant(GdkWindow* window, bool dark);

// The X server's current time, for a focus request the window manager takes as the newest user
// action; 0 (GDK_CURRENT_TIME) off X11.
guint32 server_time(GdkWindow* window);

}  // namespace tarno::shell
