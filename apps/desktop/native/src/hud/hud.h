// The heads-up display: the "toast" window near the top of the work area that reports what just
// happened without taking the focus, its timer per message (paused while the pointer is on the
// panel), its placement, its actions and its dismissal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/services.h"
#include "hud/hud_state.h"
#include "platform/window_host.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

inline constexpr std::string_view kToastLabel = "toast";
inline constexpr std::chrono::milliseconds kHudTick{40};
inline constexpr std::chrono::milliseconds kHudHideDelay{190};
inline constexpr double kHudWindowWidth = 720;

// Logical pixels: the top-centre point the window hangs from (its bottom-centre when the pages
// asked for the bottom of the screen).
using HudAnchor = std::pair<double, double>;

// Display time: 10 s when the sender gave none, 30 s for 0, else the time given.
std::uint64_t hud_timeout_ms(const std::optional<std::uint64_t>& timeout_ms);
// The middle of the work area's top edge (bottom edge when `at_bottom`), logical pixels.
HudAnchor hud_anchor_on(const MonitorInfo& monitor, bool at_bottom);
// The window's frame for a panel of `height` logical pixels hanging from `anchor`: always 720
// logical pixels wide and centred on the anchor. Physical pixels, halves rounded away from zero.
PhysicalRect hud_window_rect(const HudAnchor& anchor, double height, double scale, bool at_bottom);
// Whether the pointer is on the visible panel inside the window (physical pixels; the hit size
// and top are logical, as the page reports them).
bool hud_pointer_on_panel(const PhysicalPoint& pointer, const PhysicalRect& window, double scale,
                          const std::optional<std::pair<double, double>>& hit_size,
                          const std::optional<double>& hit_top);

// One running message's countdown; a tick runs on the main thread.
struct HudTimer {
  std::uint64_t seq = 0;
  std::int64_t remaining_ms = 0;
  bool hovered = false;
};
enum class HudTick { Continue, End };
HudTick hud_timer_tick(Services& services, HudTimer& timer);

// Every operation below runs on the main thread.
void show_hud(Services& services, HudMessage message);
std::optional<HudMessage> hud_pending(Services& services);
void resize_hud(Services& services, double width, double height, double hit_width,
                double hit_height, double hit_top);
void hud_action(Services& services, const std::string& action,
                const std::optional<std::string>& clip_id);
void set_hud_enabled(Services& services, bool enabled);
void dismiss_hud(Services& services, std::uint64_t seq);
// Hides the window unless a message was shown since the dismissal numbered `seq`.
void hide_toast_if_still_dismissed(Services& services, std::uint64_t seq);
void hide_toast_window(Services& services);

void register_hud_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
