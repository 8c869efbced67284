// GLib turns the signals into main-context sources, so `quit` runs outside any signal handler.
#include "platform/linux/termination_linux.h"

#include <csignal>

#include <glib-unix.h>
#include <glib.h>

namespace tarno::linux_platform {

void quit_on_termination_signals(std::function<void()> quit) {
  // The sources are never removed, so what they call lives as long as the process.
  static std::function<void()> shared;
  shared = std::move(quit);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_CONTINUE;
        },
        &shared);
  }
}

}  // namespace tarno::linux_platform
