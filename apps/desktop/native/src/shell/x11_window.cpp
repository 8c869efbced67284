// X11-only window properties.
#include "shell/x11_window.h"

#include <gdk/gdkx.h>

namespace tarno::shell {

bool set_theme_variant(GdkWindow* window, bool dark) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return false;
  static char kDark[] = "dark";
  static char kLight[] = "light";
  gdk_x11_window_set_theme_variant(window, dark ? kDark : kLight);
  return true;
}

guint32 server_time(GdkWindow* window) {
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return GDK_CURRENT_TIME;
  return gdk_x11_get_server_time(window);
}

}  // namespace tarno::shell
