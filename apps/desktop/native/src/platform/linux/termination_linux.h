// The end of a desktop session (SIGTERM, SIGHUP) and Ctrl+C (SIGINT) end the application the way
// its quit command does, so its databases are closed before the process goes.
#pragma once

#include <functional>

namespace tarno::linux_platform {

// `quit` runs on the GLib main context, once per signal received.
void quit_on_termination_signals(std::function<void()> quit);

}  // namespace tarno::linux_platform
