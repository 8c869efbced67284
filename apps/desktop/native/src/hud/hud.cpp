// The heads-up display's native side. `hud_seq` orders everything across threads: a timer or a
// delayed hide acts only while the number it was started with is still the current one.
#include "hud/hud.h"
#include "core/utf8.h"

#include <cmath>

#include "bridge/argument_records.h"
#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "paste_target/paste_target.h"
#include "windows/windows.h"

namespace tarno {

// Takes the toast window from a message to its hiding. show_hud takes the next sequence number,
// stores the message, emits it and starts a timer thread; the page then reports its size through
// resize_hud, which places the window and makes it visible. From then on the timer's ticks, run on
// the main thread, count down and end in dismiss_hud, which tells the page and hides the window
// after a delay. Taking a new number is what retires older timers and pending hides, so a step
// that replaces or ends a message has to raise it.
struct NotchMetrics {
  double width = 0;
  double height = 0;
};
struct HudActionEvent {
  std::string action;
  std::string clip_id;
};

namespace bridge {
inline void encode_fields(ObjectWriter& out, const NotchMetrics& n) {
  out.field("width", n.width);
  out.field("height", n.height);
}
inline void encode_fields(ObjectWriter& out, const HudActionEvent& e) {
  out.field("action", e.action);
  out.field("clipId", e.clip_id);
}
}  // namespace bridge

namespace {

// The height is the frame given before the page has reported a size. The width serves just as
// resize_hud's assumed current width when the frame cannot be read; a placed window is 720 wide
// from the start.
constexpr double kFirstWidth = 150;
constexpr double kFirstHeight = 10;

// A thread that cannot be started is logged here and not reported to the caller.
void spawn(const char* name, std::function<void()> body) {
  if (auto started = thread_registry().run(name, std::move(body)); !started) {
    log_diagnostic("hud", started.error());
  }
}

// Halves go away from zero on both sides, so 2.5 gives 3 and -2.5 gives -3; coordinates left of or
// above the primary monitor are negative.
std::int32_t round_half_away(double value) {
  return static_cast<std::int32_t>(std::lround(value));
}

// Tries the pointer's monitor if asked, then the window's own, then the primary one. None when no
// monitor answers, and callers then leave the window where it is.
std::optional<HudAnchor> hud_window_position(Services& services, bool use_pointer) {
  WindowHost& windows = services.windows;
  std::optional<MonitorInfo> monitor;
  if (use_pointer) monitor = windows.monitor_at_pointer();
  if (!monitor) monitor = windows.monitor_of(kToastLabel);
  if (!monitor) monitor = windows.primary_monitor();
  if (!monitor) return std::nullopt;
  return hud_anchor_on(*monitor, services.state.hud->at_bottom.load());
}

void place_hud_window(Services& services, const HudAnchor& anchor, double height) {
  const double scale = services.windows.scale_factor(kToastLabel);
  (void)services.windows.set_outer_rect(
      kToastLabel, hud_window_rect(anchor, height, scale, services.state.hud->at_bottom.load()));
}

// One timer thread per shown message; each tick's window reads run on the main thread.
void start_timer(Services& services, std::uint64_t seq, std::uint64_t timeout_ms) {
  // The thread keeps a reference to the services, which therefore have to outlive it. A wait cut
  // short by the stop ends the thread without dismissing anything.
  spawn("tarno-hud-timer", [&services, seq, timeout_ms] {
    HudTimer timer{seq, static_cast<std::int64_t>(timeout_ms), false};
    for (;;) {
      if (!rest_unless_stopped(kHudTick)) return;
      // Spares the main thread a tick for a replaced message. The tick checks again, because the
      // number can change while it waits in the queue.
      if (services.state.hud->seq.load() != seq) return;
      try {
        // Waiting for the result keeps one timer's ticks from overlapping and keeps `timer`, which
        // lives on this stack, alive while the main thread changes it.
        if (services.main_thread.invoke([&] { return hud_timer_tick(services, timer); }).get() ==
            HudTick::End) {
          return;
        }
      } catch (const std::exception&) {
        return;  // the main loop has ended
      }
    }
  });
}

}  // namespace

std::uint64_t hud_timeout_ms(const std::optional<std::uint64_t>& timeout_ms) {
  if (!timeout_ms) return 10'000;
  if (*timeout_ms == 0) return 30'000;
  return *timeout_ms;
}

HudAnchor hud_anchor_on(const MonitorInfo& monitor, bool at_bottom) {
  // A scale that is not above zero counts as 1, which keeps the divisions below defined.
  const double s = monitor.scale > 0 ? monitor.scale : 1;
  const PhysicalRect& area = monitor.work_area;
  // A work area from 1920 to 3840 at scale 1.5 starts at 1280 and is 1280 wide in logical pixels,
  // so the middle is 1280 + 640 = 1920.
  const double x = area.left / s + ((area.right - area.left) / s) / 2;
  return {x, (at_bottom ? area.bottom : area.top) / s};
}

PhysicalRect hud_window_rect(const HudAnchor& anchor, double height, double scale, bool at_bottom) {
  const double h = std::max(height, 1.0);
  // At the bottom the anchor is the lower edge, so a taller panel grows upwards.
  const double top = at_bottom ? anchor.second - h : anchor.second;
  // With the anchor at (960, 0), height 100 and scale 1.5, the left edge is (960 - 360) * 1.5 =
  // 900 and the frame is 900, 0, 1980, 150.
  const std::int32_t x = round_half_away((anchor.first - kHudWindowWidth / 2) * scale);
  const std::int32_t y = round_half_away(top * scale);
  // The size is rounded apart from the origin, so moving the window never changes its width or
  // height by a pixel.
  return {x, y, x + round_half_away(kHudWindowWidth * scale), y + round_half_away(h * scale)};
}

bool hud_pointer_on_panel(const PhysicalPoint& pointer, const PhysicalRect& window, double scale,
                          const std::optional<std::pair<double, double>>& hit_size,
                          const std::optional<double>& hit_top) {
  const double width = window.right - window.left;
  const double height = window.bottom - window.top;
  // Until the page has reported a hit size the whole window counts as the panel.
  const double panel_width = hit_size ? hit_size->first * scale : width;
  const double panel_height = hit_size ? hit_size->second * scale : height;
  // The panel is centred across the window: 400 logical pixels at scale 1.5 are 600, and in a
  // window 1080 wide they start at (1080 - 600) / 2 = 240.
  const double left = (width - panel_width) / 2;
  const double top = hit_top ? *hit_top * scale : (height - panel_height) / 2;
  const double px = pointer.x - window.left;
  const double py = pointer.y - window.top;
  return left <= px && px < left + panel_width && top <= py && py < top + panel_height;
}

HudTick hud_timer_tick(Services& services, HudTimer& timer) {
  AppState& state = services.state;
  if (state.hud->seq.load() != timer.seq) return HudTick::End;
  WindowHost& windows = services.windows;
  if (!windows.exists(kToastLabel)) return HudTick::End;
  // The countdown starts once the page has sized the window and it shows.
  if (!state.toast_visible.load()) return HudTick::Continue;
  bool hovered = false;
  const auto pointer = windows.pointer();
  const auto frame = windows.outer_rect(kToastLabel);
  // When the pointer or the frame cannot be read the panel counts as not hovered, so the countdown
  // goes on instead of holding the message for good.
  if (pointer && frame) {
    hovered = hud_pointer_on_panel(*pointer, *frame, windows.scale_factor(kToastLabel),
                                   state.hud->hit_size.get(), state.hud->hit_top.get());
  }
  // Acts on a change alone, so the page gets one event per crossing and not one per 40 ms tick.
  // Each timer starts as not hovered, so a pointer already resting on the panel is reported again
  // for a new message.
  if (hovered != timer.hovered) {
    log_diagnostic("hud", hovered ? "pointer on the panel: holding" : "pointer left the panel");
    timer.hovered = hovered;
    state.hud->hovered.store(hovered);
    (void)windows.set_click_through(kToastLabel, false);
    (void)bridge::emit_to(services.events, kToastLabel, bridge::event::kHudHover, hovered);
  }
  // Hovering pauses the countdown without resetting it; the time left goes on from where it
  // stopped.
  if (hovered) return HudTick::Continue;
  // Counts ticks, not clock time: 10000 ms are 250 ticks of 40, and the time each tick waits for
  // the main thread comes on top.
  timer.remaining_ms -= kHudTick.count();
  if (timer.remaining_ms > 0) return HudTick::Continue;
  dismiss_hud(services, timer.seq);
  return HudTick::End;
}

void show_hud(Services& services, HudMessage message) {
  AppState& state = services.state;
  // A disabled display drops the message before a number is taken.
  if (!state.hud->enabled.load()) return;
  // fetch_add answers the old value, so the sum is this message's own number. From here an earlier
  // timer ends at its next check and a hide still pending does nothing.
  const std::uint64_t seq = state.hud->seq.fetch_add(1) + 1;
  message.seq = seq;
  WindowHost& windows = services.windows;
  if (!windows.exists(kToastLabel)) return;
  // The page is what sizes and shows the window, so it must exist before the first show.
  (void)windows.load_page(kToastLabel);
  // Stored before the event goes out: resize_hud refuses to act without a message, and hud_pending
  // can hand it to a page that missed the event.
  state.hud->message.set(message);
  (void)windows.set_click_through(kToastLabel, false);
  // A HUD action gives the foreground back to this window.
  if (!state.strip_visible.load()) (void)save_source_window(services);
  // A window already showing keeps its place when the message changes; the pointer's monitor is
  // chosen just for one that is hidden.
  if (!state.toast_visible.load()) {
    if (const auto anchor = hud_window_position(services, true)) {
      state.hud->position.set(anchor);
      place_hud_window(services, *anchor, kFirstHeight);
    }
  }
  (void)bridge::emit_to(services.events, kToastLabel, bridge::event::kHud, message);
  start_timer(services, seq, hud_timeout_ms(message.timeout_ms));
}

std::optional<HudMessage> hud_pending(Services& services) {
  return services.state.hud->message.get();
}

void resize_hud(Services& services, double width, double height, double hit_width,
                double hit_height, double hit_top) {
  AppState& state = services.state;
  WindowHost& windows = services.windows;
  if (!windows.exists(kToastLabel)) return;
  // Written as a negated test so that NaN is refused too. A dismissed message is already cleared,
  // so a size report arriving late cannot bring the window back.
  if (!(width >= 1 && height >= 1) || !state.hud->message.get()) return;
  state.hud->hit_size.set(std::make_pair(std::max(hit_width, 1.0), std::max(hit_height, 1.0)));
  // Negative values and NaN become 0, the top of the window.
  state.hud->hit_top.set(hit_top > 0 ? hit_top : 0);
  const bool shown = state.toast_visible.load();
  auto anchor = state.hud->position.get();
  // Reached when show_hud found no monitor. A hidden window may go to the pointer's monitor, a
  // visible one stays on its own.
  if (!anchor) {
    anchor = hud_window_position(services, !shown);
    if (!anchor) return;
    state.hud->position.set(anchor);
  }
  if (shown) {
    double current_width = kFirstWidth;
    double current_height = kFirstHeight;
    if (const auto frame = windows.outer_rect(kToastLabel)) {
      const double s = windows.scale_factor(kToastLabel);
      current_width = (frame->right - frame->left) / s;
      current_height = (frame->bottom - frame->top) / s;
    }
    // Half a logical pixel absorbs the rounding to physical pixels: height 61 at scale 1.25
    // becomes 76, which reads back as 60.8 and needs no move.
    if (std::abs(current_width - width) < 0.5 && std::abs(current_height - height) < 0.5) return;
    place_hud_window(services, *anchor, height);
    return;
  }
  // Placed before it is shown, so the window does not appear in its old frame first.
  place_hud_window(services, *anchor, height);
  set_window_presented(services, kToastLabel, true);
  if (!windows.show_without_focus(kToastLabel)) windows.show(kToastLabel);
  // This flag starts the countdown, since hud_timer_tick spends no time while it is false.
  state.toast_visible.store(true);
}

// `seq` has to be the current number; with an older one the delayed hide finds a mismatch and
// leaves the window up.
void dismiss_hud(Services& services, std::uint64_t seq) {
  services.state.hud->message.set(std::nullopt);
  (void)services.windows.set_click_through(kToastLabel, false);
  (void)bridge::emit_to(services.events, kToastLabel, bridge::event::kHudDismiss, seq);
  // The delay is spent on a thread of its own so that the main thread stays free, and the hide
  // itself is posted back there.
  spawn("tarno-hud-hide", [&services, seq] {
    if (!rest_unless_stopped(kHudHideDelay)) return;
    services.main_thread.post([&services, seq] { hide_toast_if_still_dismissed(services, seq); });
  });
}

void hide_toast_if_still_dismissed(Services& services, std::uint64_t seq) {
  // A message shown since the dismissal owns the window now; hiding it would leave the new
  // message drawn in a hidden window.
  if (services.state.hud->seq.load() != seq) return;
  hide_toast_window(services);
}

void hide_toast_window(Services& services) {
  (void)services.windows.hide(kToastLabel);
  // Once this is false the next show_hud chooses a position afresh.
  services.state.toast_visible.store(false);
  set_window_presented(services, kToastLabel, false);
}

void hud_action(Services& services, const std::string& action,
                const std::optional<std::string>& clip_id) {
  AppState& state = services.state;
  if (action == "dismiss") {
    // A new number retires the running timer, which would otherwise dismiss the message a second
    // time.
    dismiss_hud(services, state.hud->seq.fetch_add(1) + 1);
  } else if (action == "open") {
    show_main_window(services);
    if (clip_id) (void)bridge::emit_all(services.events, bridge::event::kNavigateClip, *clip_id);
    dismiss_hud(services, state.hud->seq.fetch_add(1) + 1);
  } else if (clip_id) {
    (void)bridge::emit_all(services.events, bridge::event::kHudAction,
                           HudActionEvent{action, *clip_id});
    // Goes back to the window show_hud saved. Nothing in this branch dismisses the message, and an
    // action without a clip id that is neither "dismiss" nor "open" does nothing.
    restore_source_focus(services);
  }
}

void set_hud_enabled(Services& services, bool enabled) {
  AppState& state = services.state;
  state.hud->enabled.store(enabled);
  if (enabled) {
    // Made ahead of the first message, so that it shows without waiting for a page to start.
    (void)services.windows.load_page(kToastLabel);
    return;
  }
  // Raised even when nothing is visible, so that a timer still waiting for the window to show ends
  // as well.
  const std::uint64_t seq = state.hud->seq.fetch_add(1) + 1;
  if (state.toast_visible.load()) dismiss_hud(services, seq);
}

void register_hud_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::OptionalArg;
  using bridge::with;
  registry.register_handler("show_hud",
                            with(Arg<HudMessage>{"message"}).run([](Services& s, HudMessage m) {
                              show_hud(s, std::move(m));
                              return Done{};
                            }));
  registry.register_handler("hud_pending", with().run([](Services& s) { return hud_pending(s); }));
  registry.register_handler(
      "resize_hud", with(Arg<double>{"width"}, Arg<double>{"height"}, Arg<double>{"hitWidth"},
                         Arg<double>{"hitHeight"}, Arg<double>{"hitTop"})
                        .run([](Services& s, double w, double h, double hw, double hh, double ht) {
                          resize_hud(s, w, h, hw, hh, ht);
                          return Done{};
                        }));
  registry.register_handler(
      "hud_action", with(Arg<std::string>{"action"}, OptionalArg<std::string>{"clipId"})
                        .run([](Services& s, std::string action, std::optional<std::string> id) {
                          hud_action(s, action, id);
                          return Done{};
                        }));
  registry.register_handler("set_hud_enabled",
                            with(Arg<bool>{"enabled"}).run([](Services& s, bool enabled) {
                              set_hud_enabled(s, enabled);
                              return Done{};
                            }));
  registry.register_handler("set_hud_position",
                            with(Arg<std::string>{"position"}).run([](Services& s, std::string p) {
                              // Any text but "bottom", in whatever case, means the top. This moves
                              // nothing by itself; the flag is read at the next placement.
                              s.state.hud->at_bottom.store(ascii_lower(p) == "bottom");
                              return Done{};
                            }));
  // Answers zero for both sizes; nothing is measured.
  registry.register_handler("notch_metrics", with().run([](Services&) { return NotchMetrics{}; }));
}

}  // namespace tarno
