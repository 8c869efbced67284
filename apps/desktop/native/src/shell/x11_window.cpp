// X11-only window properties.
#include "shell/x11_window.h"

#include <gdk/gdkx.h>

namespace tarno::shell {

// Reaches through GDK to the X server for a window's theme, focus and time. Each function first
// checks for a non-null X11 window and otherwise returns false or GDK_CURRENT_TIME, so callers
// need no check of their own.
bool set_theme_variant(GdkWindow* window, bool dark) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  static char kDark[] = "dark";
  static char kLight[] = "light";
  gdk_x11_window_set_theme_variant(window, dark ? kDark : kLight);
  return true;
}

bool holds_input_focus(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  const ::Window own = GDK_WINDOW_XID(window);
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  // The toolkit may give the focus to a child of its toplevel; two levels cover it.
  for (int level = 0; level < 3 && focus != 0 && focus != PointerRoot; ++level) {
    // Compares the focus window itself, then its parent, then its grandparent.
    if (focus == own) return true;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    // XQueryTree allocates the child list even though only the parent is wanted, so it is freed on
    // each round.
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

guint32 server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace tarno::shell
