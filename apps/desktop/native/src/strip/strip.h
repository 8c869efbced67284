// The paste strip window: summoned over the application in front without taking its focus
// (passive, with temporary Alt+digit and Escape shortcuts), promoted to interactive by a second
// summon or a click, placed along the bottom of the work area of the monitor under the pointer.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/services.h"
#include "platform/shortcut.h"
#include "platform/window_host.h"
#include "strip/strip_state.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

inline constexpr std::string_view kStripLabel = "strip";
// Logical height of the strip; its width is the work area's.
inline constexpr double kStripLogicalHeight = 376;
// A focus change this soon after a summon is the window manager's, not the user's.
inline constexpr std::chrono::milliseconds kStripInitialFocusGrace{500};

enum class StripPlacement { Changed, Unchanged, NoMonitor };

// Where the strip goes on `monitor`: the full width of the work area along its bottom edge,
// 376 logical pixels high (at least 1, at most the work area's height). Physical pixels.
PhysicalRect strip_rect_on(const MonitorInfo& monitor);

// The monitor the strip is summoned on: the pointer's, else the window's own, else the primary.
std::optional<MonitorInfo> invocation_monitor(const std::optional<MonitorInfo>& at_pointer,
                                              const std::optional<MonitorInfo>& current,
                                              const std::optional<MonitorInfo>& primary);

// The temporary paste-by-index shortcuts, index 0 … 8. On Linux the pages show Alt+1 … Alt+9.
std::vector<Shortcut> strip_index_shortcuts();
// The index (0 … 8) of one of those, or none.
std::optional<int> strip_index_of(const Shortcut& shortcut);
Shortcut strip_escape_shortcut();
// Whether the strip holds this index shortcut now (it holds them only while passive). Any thread.
bool strip_holds_index_shortcut(Services& services, const Shortcut& shortcut);

// Every operation below runs on the main thread.
void show_paste_strip(Services& services);
void hide_paste_strip(Services& services);
// The summon action: shows a hidden strip, promotes a passive one, returns an interactive one to
// passive, moves a visible one to the pointer's monitor. It never hides. Runs on the main thread
// (called elsewhere it waits for it there); answers whether the strip is on screen afterwards.
bool toggle_paste_strip(Services& services);
void make_strip_interactive(Services& services);
StripPlacement place_strip_window(Services& services);
void register_strip_index_shortcuts(Services& services);
void register_strip_escape_shortcut(Services& services);
void release_strip_index_shortcuts(Services& services);
// Passive: shown with at least one index shortcut registered.
std::optional<bool> strip_is_passive(Services& services);
bool strip_in_initial_focus(Services& services);

// Bodies of the threads the shortcut handler starts; each hands the window work to the main
// thread.
void deferred_strip_toggle(Services& services);
void deferred_strip_hide(Services& services);
// Index 0 … 8: "hotkey://paste-index" with 1 … 9 to every window, 60 ms after the key's release.
void emit_paste_index(Services& services, int index);

// The strip window's focus changes.
void on_strip_window_event(Services& services, WindowEvent event);

void register_strip_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
