// X11-only window properties, kept apart because Xlib's macros clash with ordinary names.
#pragma once

#include <gdk/gdk.h>

namespace tarno::shell {

// Tells the window manager to draw the window's frame dark or light; false off X11.
bool set_theme_variant(GdkWindow* window, bool dark);

// Whether the window (or its focus child) holds the X server's input focus. A keyboard grab sends
// the window focus-out and focus-in events without moving the focus; this tells them apart.
bool holds_input_focus(GdkWindow* window);

// The X server's current time, for a focus request the window manager takes as the newest user
// action; 0 (GDK_CURRENT_TIME) off X11.
guint32 server_time(GdkWindow* window);

}  // namespace tarno::shell
