// The paste strip's native side. Window work runs on the main thread; the shortcut handler's
// threads hand it there.
#include "strip/strip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "paste_target/paste_target.h"
#include "platform/hotkey_registrar.h"
#include "windows/windows.h"

namespace tarno {
namespace {

// Shows, hides and refocuses the paste strip, a full-width band along the bottom of a monitor's
// work area. While visible it is either passive, with Alt+digit shortcuts held and the focus left
// elsewhere, or interactive, with the digits released and the focus on the strip. The toggle and
// the window's focus events move it between the two, and each change swaps the held shortcuts and
// tells the strip's page. The mode has no flag of its own: it is read from the list of held digit
// shortcuts in `services.state.strip`, so shortcuts must change through the functions here.
constexpr std::string_view kTag = "strip";
constexpr auto kPasteIndexDelay = std::chrono::milliseconds(60);

void log(std::string_view message) {
  log_diagnostic(kTag, message);
}

// Only reports the mode to the strip's page. The shortcuts decide the mode itself, so callers pair
// this with registering or releasing them.
void tell_interactive(Services& services, bool interactive) {
  (void)bridge::emit_to(services.events, kStripLabel, bridge::event::kStripInteractive,
                        interactive);
}

// The application in front now: its executable's name, or none.
std::optional<std::string> foreground_target(Services& services) {
  return window_process_path_foreground(services);
}

std::string or_none(const std::optional<std::string>& text) {
  return text ? *text : std::string("none");
}

std::string rect_text(const MonitorInfo& monitor, const PhysicalRect& r) {
  char scale[32];
  std::snprintf(scale, sizeof scale, "%g", monitor.scale);
  return "placing on invocation monitor " + monitor.name + ": x=" + std::to_string(r.left) +
         " y=" + std::to_string(r.top) + " width=" + std::to_string(r.right - r.left) +
         " height=" + std::to_string(r.bottom - r.top) + " scale=" + scale;
}

}  // namespace

// Spans the work area's width and sits on its bottom edge. With a work area from y=0 to y=1040 and
// a scaled height of 300, top is 0 + (1040 - 300) = 740 and bottom is 1040.
PhysicalRect strip_rect_on(const MonitorInfo& monitor) {
  const PhysicalRect& area = monitor.work_area;
  const std::int32_t area_width = area.right - area.left;
  const std::int32_t area_height = area.bottom - area.top;
  // A scale of zero or below would give a height of no use, so it is raised to 0.01.
  const double scale = std::max(monitor.scale, 0.01);
  auto height = static_cast<std::int32_t>(std::lround(kStripLogicalHeight * scale));
  // A work area shorter than the strip cuts the strip down to fit. The inner max keeps the upper
  // bound at 1 or more, because std::clamp is undefined when the upper bound is below the lower
  // one.
  height = std::clamp(height, 1, std::max(area_height, 1));
  const std::int32_t width = std::max(area_width, 1);
  const std::int32_t top = area.top + (area_height - height);
  return {area.left, top, area.left + width, top + height};
}

// The monitor under the pointer wins, then the one the strip is on, then the primary. The result
// is empty only when all three are.
std::optional<MonitorInfo> invocation_monitor(const std::optional<MonitorInfo>& at_pointer,
                                              const std::optional<MonitorInfo>& current,
                                              const std::optional<MonitorInfo>& primary) {
  if (at_pointer) return at_pointer;
  if (current) return current;
  return primary;
}

std::vector<Shortcut> strip_index_shortcuts() {
  std::vector<Shortcut> shortcuts;
  // The digit's character code serves as the key code, which `strip_index_of` relies on when it
  // turns a shortcut back into an index.
  for (char digit = '1'; digit <= '9'; ++digit) {
    shortcuts.push_back(make_shortcut(modifier::kAlt, static_cast<std::uint32_t>(digit)));
  }
  return shortcuts;
}

// Gives a zero-based index: Alt+1 is 0, Alt+3 is 2, Alt+9 is 8. The modifiers must be exactly Alt,
// so a digit with a further modifier gives none.
std::optional<int> strip_index_of(const Shortcut& shortcut) {
  if (shortcut.modifiers != modifier::kAlt) return std::nullopt;
  if (shortcut.key < '1' || shortcut.key > '9') return std::nullopt;
  return static_cast<int>(shortcut.key - '1');
}

Shortcut strip_escape_shortcut() {
  return make_shortcut(0, key::kEscape);
}

StripPlacement place_strip_window(Services& services) {
  WindowHost& windows = services.windows;
  // Read before the move below, since afterwards it would name the new monitor and no change could
  // be seen.
  const auto current = windows.monitor_of(kStripLabel);
  const auto invocation =
      invocation_monitor(windows.monitor_at_pointer(), current, windows.primary_monitor());
  if (!invocation) return StripPlacement::NoMonitor;
  // A strip whose monitor is unknown counts as changed. The rectangle is set in either case, so an
  // unchanged monitor still gets the strip realigned to its present work area.
  const bool changed = !current || current->bounds != invocation->bounds;
  const PhysicalRect rect = strip_rect_on(*invocation);
  log(rect_text(*invocation, rect));
  if (!windows.set_outer_rect(kStripLabel, rect)) log("the strip window could not be moved");
  return changed ? StripPlacement::Changed : StripPlacement::Unchanged;
}

// Takes the held shortcuts out of the state first and unregisters them from the local copies, so a
// repeated call finds nothing left to unregister. Escape goes too, which is why callers that keep
// the strip on screen register it again. Afterwards `strip_is_passive` reports false.
void release_strip_index_shortcuts(Services& services) {
  auto index = services.state.strip->index_shortcuts.with(
      [](std::vector<Shortcut>& held) { return std::exchange(held, {}); });
  auto escape = services.state.strip->escape_shortcut.with(
      [](std::optional<Shortcut>& held) { return std::exchange(held, std::nullopt); });
  if (services.hotkeys) {
    for (const auto& shortcut : index) (void)services.hotkeys->unregister_shortcut(shortcut);
    if (escape) (void)services.hotkeys->unregister_shortcut(*escape);
  }
  log("temporary index shortcuts released");
}

void register_strip_escape_shortcut(Services& services) {
  const Shortcut escape = strip_escape_shortcut();
  const auto held = services.state.strip->escape_shortcut.get();
  // Already held, so registering again is skipped.
  if (held == escape) return;
  // Cleared first and set again only on success, so the state never lists an Escape that was
  // refused.
  services.state.strip->escape_shortcut.set(std::nullopt);
  if (held && services.hotkeys) (void)services.hotkeys->unregister_shortcut(*held);
  if (services.hotkeys && services.hotkeys->register_shortcut(escape)) {
    services.state.strip->escape_shortcut.set(escape);
    log("visible-strip Escape shortcut registered");
  } else {
    log("visible-strip Escape shortcut unavailable");
  }
}

void register_strip_index_shortcuts(Services& services) {
  // Drops the earlier set first, so that no digit is registered twice and none is lost from the
  // list when it is replaced below.
  release_strip_index_shortcuts(services);
  std::vector<Shortcut> kept;
  if (services.hotkeys) {
    for (const auto& shortcut : strip_index_shortcuts()) {
      // A digit that is refused is left out while the others still count, so a later release
      // unregisters only what was obtained here.
      if (services.hotkeys->register_shortcut(shortcut)) kept.push_back(shortcut);
    }
  }
  log("temporary index shortcuts registered: " + std::to_string(kept.size()) + "/9");
  services.state.strip->index_shortcuts.set(std::move(kept));
  // Must follow the release at the top, which also gave up Escape.
  register_strip_escape_shortcut(services);
}

bool strip_holds_index_shortcut(Services& services, const Shortcut& shortcut) {
  return services.state.strip->index_shortcuts.with([&](const std::vector<Shortcut>& held) {
    return std::find(held.begin(), held.end(), shortcut) != held.end();
  });
}

// Passive means that at least one digit shortcut is held. A value is always present here; callers
// compare with `true`, so an empty result would count as not passive.
std::optional<bool> strip_is_passive(Services& services) {
  return !services.state.strip->index_shortcuts.get().empty();
}

// True only for a passive strip whose last summon is less than the grace period old. The focus
// handler uses it to tell focus caused by showing the window from a user's click.
bool strip_in_initial_focus(Services& services) {
  if (strip_is_passive(services) != true) return false;
  const auto shown_at = services.state.strip->shown_at.get();
  return shown_at && services.clock.now() - *shown_at < kStripInitialFocusGrace;
}

void make_strip_interactive(Services& services) {
  // The release comes before the focus request: once no digit is held the strip is no longer
  // passive, so the focus event that follows is not dropped as an initial one, even within the
  // grace period.
  release_strip_index_shortcuts(services);
  register_strip_escape_shortcut(services);
  tell_interactive(services, true);
  // X11 has no foreground lock to get round: the request carries a current timestamp, which the
  // window manager honours; the plain show is the fallback.
  if (!services.windows.focus(kStripLabel)) services.windows.show(kStripLabel);
}

void show_paste_strip(Services& services) {
  log("show requested");
  WindowHost& windows = services.windows;
  if (!windows.exists(kStripLabel)) {
    log("ERROR: resident strip window was not found");
    return;
  }
  // Both captures happen before the strip is shown, while the user's application is still in
  // front. The saved source window's answer is preferred, and the foreground one fills in when
  // there is none.
  const auto in_front = foreground_target(services);
  const auto behind = save_source_window(services);
  const auto target = behind ? behind : in_front;
  log("captured target app: " + or_none(target));
  set_window_presented(services, kStripLabel, true);
  // Set before the window appears, as is the summon time below: a focus event raised by showing it
  // then meets a visible strip with a running grace period.
  services.state.strip_visible.store(true);
  services.state.paste_target.set(target);
  services.state.strip->shown_at.set(services.clock.now());
  tell_interactive(services, false);
  if (place_strip_window(services) == StripPlacement::NoMonitor) {
    log("no monitor to place the strip on; it stays where it was");
  }
  log("positioned window; registering temporary index shortcuts");
  register_strip_index_shortcuts(services);
  if (windows.show_without_focus(kStripLabel)) {
    log("native non-activating raise succeeded");
  } else {
    log("native non-activating raise unavailable; showing through the framework");
    windows.show(kStripLabel);
  }
  // The strip is first set up as passive and then promoted, so the setting goes through the same
  // steps as a second press of the toggle.
  if (services.state.strip->opens_focused.load()) {
    make_strip_interactive(services);
    log("opens-focused setting: promoted on first summon");
  }
}

void hide_paste_strip(Services& services) {
  log("hide requested");
  // The exchange keeps the old value, so hiding an already hidden strip repeats the clean-up but
  // sends no second hidden event.
  const bool was_visible = services.state.strip_visible.exchange(false);
  set_window_presented(services, kStripLabel, false);
  release_strip_index_shortcuts(services);
  WindowHost& windows = services.windows;
  if (windows.exists(kStripLabel)) {
    // Asked before hiding, because a hidden window no longer has the focus.
    const bool was_in_front = windows.is_focused(kStripLabel);
    if (windows.hide(kStripLabel)) {
      // The focus is handed back only if the strip had it; otherwise the user is already working
      // in another window, which must not lose it.
      if (was_in_front) restore_source_focus(services);
      log("native strip hide succeeded");
    } else {
      log("strip hide failed");
    }
  }
  if (was_visible) {
    (void)bridge::emit_to(services.events, kStripLabel, bridge::event::kStripHidden, nullptr);
    log("strip://hidden sent");
  }
}

// Successive presses show the strip, give it the focus, then hand the focus back and return to
// passive; this function never hides it. With the opens-focused setting the first press does the
// first two steps. The result is whether the strip is visible, which stays false when its window
// was not found.
bool toggle_paste_strip(Services& services) {
  if (!services.main_thread.is_main_thread()) {
    try {
      // Blocks the calling thread until the main thread has run the toggle and returned its
      // result.
      return services.main_thread.invoke([&services] { return toggle_paste_strip(services); })
          .get();
    } catch (const std::exception&) {
      return false;  // the main loop has ended
    }
  }
  const bool visible = services.state.strip_visible.load();
  const bool focused = services.windows.is_focused(kStripLabel);
  const auto passive = strip_is_passive(services);
  const auto text = [](std::optional<bool> v) {
    return v ? (*v ? std::string("true") : std::string("false")) : std::string("unknown");
  };
  log("toggle: visible=" + text(visible) + " focused=" + text(focused) +
      " passive=" + text(passive));
  if (!visible) {
    show_paste_strip(services);
    return services.state.strip_visible.load();
  }
  // The strip is moved before its mode is looked at. On another monitor the press counts as a new
  // summon there, whichever mode it was in, so target, summon time and shortcuts are all renewed.
  if (place_strip_window(services) == StripPlacement::Changed) {
    services.state.paste_target.set(foreground_target(services));
    services.state.strip->shown_at.set(services.clock.now());
    (void)save_source_window(services);
    register_strip_index_shortcuts(services);
    tell_interactive(services, false);
    log("moved to a new Space/monitor as a fresh passive summon");
    if (services.state.strip->opens_focused.load()) {
      make_strip_interactive(services);
      log("opens-focused setting: promoted rehomed strip");
    }
  } else if (passive == true) {
    // The target must be read before the strip takes the focus, or the strip itself would be the
    // application in front.
    services.state.paste_target.set(foreground_target(services));
    (void)save_source_window(services);
    make_strip_interactive(services);
  } else {
    restore_source_focus(services);
    register_strip_index_shortcuts(services);
    tell_interactive(services, false);
  }
  return services.state.strip_visible.load();
}

// Queues the toggle and returns at once, without its result. `services` is captured by reference
// and must outlive the queued call.
void deferred_strip_toggle(Services& services) {
  log("deferred toggle started");
  services.main_thread.post([&services] { (void)toggle_paste_strip(services); });
}

void deferred_strip_hide(Services& services) {
  services.main_thread.post([&services] { hide_paste_strip(services); });
}

// Takes the zero-based index from `strip_index_of` and sends it counted from one: Alt+3 arrives as
// 2 and goes out as 3.
void emit_paste_index(Services& services, int index) {
  // Holds up the calling thread for 60 ms, so a call on the main thread would stall window work
  // for that long.
  std::this_thread::sleep_for(kPasteIndexDelay);
  log("paste index shortcut released: index=" + std::to_string(index + 1));
  (void)bridge::emit_all(services.events, bridge::event::kPasteIndex, index + 1);
  log("paste index event emitted to strip");
}

void on_strip_window_event(Services& services, WindowEvent event) {
  if (event == WindowEvent::FocusGained) {
    log("window focus event: focused");
    if (!services.state.strip_visible.load()) {
      log("focus event ignored: strip is hidden");
      return;
    }
    // Without this check, focus that arrives merely from showing the strip would release the digit
    // shortcuts and make it interactive.
    if (strip_in_initial_focus(services)) {
      log("initial synthetic focus event ignored while strip is passive");
      return;
    }
    // The user clicked into the strip: it has the focus already.
    tell_interactive(services, true);
    // Releasing gives up Escape as well, so it is registered again on the next line.
    release_strip_index_shortcuts(services);
    register_strip_escape_shortcut(services);
  } else if (event == WindowEvent::FocusLost) {
    log("window focus event: unfocused");
    if (services.windows.is_focused(kStripLabel)) {
      // A keyboard grab (a shortcut's key press) reports a focus loss that moves nothing.
      log("unfocused event ignored: the strip still holds the focus");
      return;
    }
    // A passive strip is meant to be without the focus, so losing it changes nothing.
    if (strip_is_passive(services) == true) {
      log("unfocused event ignored while strip is passive");
      return;
    }
    // An interactive strip that loses the focus stays on screen and takes its digit shortcuts
    // back.
    if (services.state.strip_visible.load()) {
      register_strip_index_shortcuts(services);
      tell_interactive(services, false);
      log("interactive strip returned to passive mode");
      return;
    }
    // Reached only when the strip is already marked hidden. Past the grace period the hide runs
    // again as a clean-up, and sends no event because the visible flag is already false.
    const auto shown_at = services.state.strip->shown_at.get();
    if (shown_at && services.clock.now() - *shown_at < kStripInitialFocusGrace) return;
    hide_paste_strip(services);
  }
}

void register_strip_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::CallingWindow;
  using bridge::with;
  registry.register_handler("show_paste_strip", with().run([](Services& s) {
    show_paste_strip(s);
    return Done{};
  }));
  registry.register_handler("hide_paste_strip", with().run([](Services& s) {
    hide_paste_strip(s);
    return Done{};
  }));
  // The outcome of the window call is dropped, so the command answers the same whether or not it
  // took effect.
  registry.register_handler("set_strip_click_through",
                            with(Arg<bool>{"ignore"}).run([](Services& s, bool ignore) {
                              (void)s.windows.set_click_through(kStripLabel, ignore);
                              return Done{};
                            }));
  registry.register_handler("set_strip_opens_focused",
                            with(Arg<bool>{"focused"}).run([](Services& s, bool focused) {
                              // Only stored here: a strip already on screen keeps its mode, and
                              // the setting is read at the next summon or move to another monitor.
                              s.state.strip->opens_focused.store(focused);
                              return Done{};
                            }));
  registry.register_handler(
      "apply_strip_glass",
      with(CallingWindow{}, Arg<double>{"x"}, Arg<double>{"y"}, Arg<double>{"width"},
           Arg<double>{"height"}, Arg<double>{"cornerRadius"})
          .run([](Services&, std::string, double, double, double, double, double) {
            return false;  // no glass material on this platform
          }));
}

}  // namespace tarno
