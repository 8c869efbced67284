// Showing, hiding and presenting the windows, the commands that navigate the main window, the
// per-window "presented" state, and the window events of the three windows.
#pragma once

#include <string>
#include <string_view>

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
