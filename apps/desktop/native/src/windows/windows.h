// Showing, hiding and presenting the windows, the commands that navigate the main window, the
// per-window "presented" state, and the window events of the three windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/services.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// Shows, unminimises and focuses the main window; "navigate://window-shown" when it was hidden.
void show_main_window(Services& services);
// Hides the main window (closing it only hides it) and records it as not presented.
void hide_main_window(Services& services);
// Records whether a window is on screen; on a change tells that window "tarno://presented".
void set_window_presented(Services& services, std::string_view label, bool presented);
// What the calling window counts as: the strip and toast flags, else visible and not minimised.
bool window_presented(Services& services, std::string_view caller);

// What the create-clip shortcut and the tray ask for: the main window shown, then
// "hotkey://create-clip" to every window. Answers the emit's error, if any.
std::optional<std::string> request_new_clip(Services& services);

// The endpoint's answer to `database.execute`: {"rowsAffected", "lastInsertId", "revision"}.
nlohmann::json encode_cli_execute_result(std::uint64_t rows_affected, std::int64_t last_insert_id,
                                         std::uint64_t revision);

// The single handler of the three windows' events; answers whether a close may go ahead.
bool handle_window_event(Services& services, std::string_view label, WindowEvent event);

struct WindowShellCapabilities {
  bool caption_hit_testing = false;
  bool snap_layouts = false;
  bool system_backdrop = false;
  bool package_identity = false;
};
WindowShellCapabilities windows_shell_capabilities();

void register_window_commands(bridge::CommandRegistry& registry);

// Test seam: forgets every presented state.
void reset_presented_table_for_tests();

}  // namespace tarno
