// Ending a GLib main loop that runs on a thread of its own.
#pragma once

#include <glib.h>

namespace tarno::linux_platform {

// Quits `loop` from inside it: a quit sent before its thread reached g_main_loop_run would be
// forgotten by the loop, and a join on that thread would wait for ever.
inline void quit_loop_from_inside(GMainContext* context, GMainLoop* loop) {
  g_main_context_invoke(
      context,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
}

}  // namespace tarno::linux_platform
