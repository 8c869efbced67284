// The notification-area icon and its menu: building them, keeping the picture, the pause label and
// the paste-stack entries in line, the tooltip, and what each menu entry and click does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/services.h"
#include "platform/tray.h"
#include "state/records.h"
#include "state/tray_change.h"
#include "tray/tray_state.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kTrayTooltip = "Tarno";
// The side of the application icon the About box shows.
inline constexpr int kAboutIconSide = 128;
inline constexpr int kRecentItemCount = 9;

// What the menu reaches of areas above this one (the paste stack, the strip) and of the desktop.
// An empty hook makes its entry do nothing.
struct TrayHooks {
  std::function<void()> show_paste_strip;
  std::function<void()> repeat_paste_stack;
  std::function<void()> skip_paste_stack;
  std::function<void(bool paused)> pause_paste_stack;
  std::function<void()> cancel_paste_stack;
  // The current paste-stack run's paused flag; none without a run.
  std::function<std::optional<bool>()> paste_stack_paused;
  // Opens a link with the desktop's handler; defaults to xdg-open.
  std::function<void(const std::string& url)> open_url;
  // The application's version, for the About box.
  std::string version;
};

// Process-wide flags of the taskbar colour, the colour the current picture was drawn for, and the
// paused state the pause entry shows.
std::atomic<bool>& light_taskbar();
std::atomic<bool>& tray_icon_light();
std::atomic<bool>& pause_label_paused();
void reset_tray_flags_for_tests();

// The mail link of the feedback entry, to the build's feedback address.
std::string feedback_mail_link();

// Builds the icon and its menu and stores the handles; fails with the first error of the tray.
// Call on the main thread.
Status build_tray(Services& services, TrayHooks hooks);

// The picture and the pause label follow capture, the paste stack and the taskbar colour. Any
// thread; failures are ignored; draws only when mode, count (during a run) or colour changed.
void refresh_tray_menu(Services& services);

// What the paste stack publishes (it has already kept the progress for the picture): the picture,
// the tooltip and the "Paste Stack" submenu follow it. Any thread; failures are ignored.
void show_paste_stack_view(Services& services, const PasteStackTrayView& view);

// The Paste Strip and New Clip entries show these shortcuts. Any thread; waits for the main thread
// at most kTrayCallWait.
void show_tray_accelerators(Services& services, const TrayAccelerators& labels);

// What the application connects to AppState::tray_notice: each change the areas below send is
// shown here. Any thread.
void on_tray_change(Services& services, const TrayChange& change);

// The menu's and the icon's events (main thread).
void handle_tray_menu_event(Services& services, const TrayHooks& hooks, const std::string& id);
void handle_tray_icon_event(Services& services, TrayClick click);

// "error", "paused" or anything else; does nothing without a tray.
void set_tray_badge(Services& services, const std::string& state);

// The number a "recent_" id names (an optional "+", decimal digits, at least 1); none otherwise.
std::optional<std::size_t> recent_index_of(const std::string& id);

void register_tray_commands(bridge::CommandRegistry& registry);

// Runs `work` with the tray on the main thread and waits for it, at most kTrayCallWait; nothing
// without a tray. `work` must own what it uses.
inline constexpr auto kTrayCallWait = std::chrono::seconds(2);
void with_tray(Services& services, std::function<void(Tray&)> work);

}  // namespace tarno
