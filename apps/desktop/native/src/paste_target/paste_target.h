// Which application a paste goes back to: the window that was in front before one of our own
// windows appeared, the executable behind it, and giving that window the focus again.
#pragma once

#include <optional>
#include <string>

#include "bridge/services.h"
#include "paste_target/paste_target_state.h"
#include "platform/foreground_window.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// At most this many windows are looked at behind the one in front.
inline constexpr std::size_t kWindowWalkLimit = 64;

// The executable's file name of the window's process (for example "code"); none when unknown.
std::optional<std::string> window_process_path(Services& services, NativeWindow window);
std::optional<std::string> window_process_path_foreground(Services& services);

// The first application window from the front, skipping our own windows and what is no
// application (hidden, minimised, tool, owned, on another workspace, desktop and panels); keeps it
// as the window a paste returns to and answers its executable. With nothing found the kept window
// stays as it was.
std::optional<std::string> find_app_window_behind(Services& services);

// Keeps the window in front as the one to return to; when our own hidden window holds the focus,
// the application behind it instead, whose executable is then answered.
std::optional<std::string> save_source_window(Services& services);

// Records the application in front as the paste target; keeps the earlier one when none is found.
void remember_paste_target(Services& services);

// The application a press of a global shortcut was meant for: the one in front, or with one of our
// own windows in front the application behind it; that application's window becomes the one a
// paste returns to. None when it cannot be told.
std::optional<std::string> foreground_target_app(Services& services);

// Asks the window manager to focus the kept window again; nothing when none is kept.
void restore_source_focus(Services& services);

// "savedHwnd=0x.. foregroundHwnd=0x.. matches=true|false", for the paste log.
std::string log_focus_state(Services& services);

void register_paste_target_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
