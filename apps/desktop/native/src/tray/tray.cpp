// The tray icon and its menu.
#include "tray/tray.h"

#include <charconv>

#include "bridge/argument_records.h"
#include "bridge/events.h"
#include "capture/capture_state.h"
#include "hotkeys/hotkeys.h"
#include "os_integration/programs.h"
#include "paste_stack/paste_stack.h"
#include "tray/pictures.h"
#include "tray/recent_clips.h"
#include "windows/windows.h"

#ifndef TARNO_FEEDBACK_ADDRESS
// Builds the tray icon and its menu, keeps both in step with the application's state, and turns
// menu choices and clicks into actions. build_tray makes the entries, stores the handles that
// later updates need and registers the callbacks; the refresh and show functions then change items
// by those handles through with_tray, which runs the work on the main thread. Choices come back as
// id strings, so the ids given in build_tray must match those compared in handle_tray_menu_event.
// Flags remember the label and colour last applied, so unchanged state causes no update.
#define TARNO_FEEDBACK_ADDRESS "feedback@tarno.app"
#endif

namespace tarno {
namespace {

using Kind = TrayMenuEntry::Kind;

// The scheme the taskbar has now, while the next flag is the scheme the icon was last drawn for.
// refresh_tray_menu redraws when the two differ.
std::atomic<bool> g_light_taskbar{false};
std::atomic<bool> g_tray_icon_light{false};
// The state the pause item's label was last given, so it is sent again only when that state
// changes.
std::atomic<bool> g_pause_label_paused{false};

std::vector<std::uint8_t> bytes_of(const TrayPicture& picture) {
  return {picture.rgba.begin(), picture.rgba.end()};
}

TrayMenuEntry item(TrayItemHandle handle, std::string id, std::string label,
                   std::optional<std::string> accelerator = std::nullopt, bool enabled = true) {
  TrayMenuEntry e;
  e.kind = Kind::Item;
  e.handle = handle;
  e.id = std::move(id);
  e.label = std::move(label);
  e.enabled = enabled;
  e.accelerator = std::move(accelerator);
  return e;
}

TrayMenuEntry separator(TrayItemHandle handle) {
  TrayMenuEntry e;
  e.kind = Kind::Separator;
  e.handle = handle;
  return e;
}

// An empty text becomes none, so an item whose hotkey label is empty carries no accelerator.
std::optional<std::string> accelerator_of(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

const char* pause_label(bool paused) {
  return paused ? "Resume Capture" : "Pause Capture";
}

void open_library(Services& services, bridge::LibraryTarget target) {
  show_main_window(services);
  (void)bridge::emit_all(services.events, bridge::event::kNavigateLibrary, target);
}

void open_with_xdg(const std::string& url) {
  // Without xdg-open on the path nothing is opened, and the caller is not told.
  if (auto program = find_program("xdg-open", current_path_list())) {
    (void)start_detached({*program, url});
  }
}

}  // namespace

std::atomic<bool>& light_taskbar() {
  return g_light_taskbar;
}
std::atomic<bool>& tray_icon_light() {
  return g_tray_icon_light;
}
std::atomic<bool>& pause_label_paused() {
  return g_pause_label_paused;
}
void reset_tray_flags_for_tests() {
  g_light_taskbar = false;
  g_tray_icon_light = false;
  g_pause_label_paused = false;
}

std::string feedback_mail_link() {
  // Subject and body are already percent-encoded: %20 is a space, %3F a question mark, %0A a line
  // break. Text added here needs the same encoding, because a bare & would begin another mail
  // field.
  return std::string("mailto:") + TARNO_FEEDBACK_ADDRESS +
         "?subject=Tarno%20Feedback&body=What%20happened%3F%0A%0AWhat%20did%20you%20expect%3F%0A%0A"
         "Device%2FOS%3A%20";
}

void with_tray(Services& services, std::function<void(Tray&)> work) {
  // The raw pointer goes into the queued work, so the tray object must outlive the main thread's
  // queue. `work` in turn must not refer to a caller's locals, since the wait below can end first;
  // returning does not prove that it ran.
  Tray* tray = services.tray;
  if (tray == nullptr) return;
  // The tray lives on the main thread; a call from elsewhere waits for it there, but not for ever:
  // between the loop's end and the shutdown the clipboard monitor may still refresh, and the main
  // thread is then waiting for the monitor. The work owns what it uses, so it may run late.
  (void)services.main_thread.invoke([tray, work = std::move(work)] { work(*tray); })
      .wait_for(kTrayCallWait);
}

Status build_tray(Services& services, TrayHooks hooks) {
  if (services.tray == nullptr) return fail("There is no notification area to put Tarno in.");
  Tray& tray = *services.tray;
  AppState& state = services.state;
  // Has to come before `hooks` is copied into the menu callback below, which would otherwise keep
  // the empty one.
  if (!hooks.open_url) hooks.open_url = open_with_xdg;

  // 1, 2. Colour and picture.
  const bool light = tray.prefers_light();
  // Both flags get the same value because the first picture is drawn for this scheme; the next
  // refresh then sees no change of colour.
  g_light_taskbar = light;
  g_tray_icon_light = light;
  TrayPicture picture = draw_tray_icon();
  if (light) recolour_for_light_taskbar(picture);

  // 3 to 9. The entries, each with a handle of its own.
  TrayItemHandle next = 1;
  const std::string create_clip = bound_hotkey_label(services, HotkeyRole::CreateClip);
  const std::string summon = bound_hotkey_label(services, HotkeyRole::Summon);
  TrayMenuEntry new_clip = item(next++, "new_clip", "New Clip…", accelerator_of(create_clip));
  TrayMenuEntry open_main = item(next++, "open_main", "Open Tarno…");
  open_main.picture = bytes_of(picture);
  TrayMenuEntry search = item(next++, "search", "Search Clips…");
  TrayMenuEntry paste_strip = item(next++, "paste_strip", "Paste Strip", accelerator_of(summon));
  state.tray->paste_strip_item.set(paste_strip.handle);
  state.tray->new_clip_item.set(new_clip.handle);
  TrayMenuEntry settings = item(next++, "open_settings", "Settings…", "CmdOrCtrl+,");
  settings.picture = bytes_of(draw_settings_icon());
  TrayMenuEntry updates = item(next++, "check_for_updates", "Check for Updates…");
  state.tray->update_item.set(updates.handle);
  TrayMenuEntry feedback = item(next++, "feedback", "Send Feedback to Tarno…");
  // Read once, so that the label and the remembered flag agree and the next refresh relabels only
  // after a real change.
  const bool paused = is_capture_paused(state, services.clock);
  g_pause_label_paused = paused;
  TrayMenuEntry toggle_pause = item(next++, "toggle_pause", pause_label(paused));
  state.tray->pause_item.set(toggle_pause.handle);
  TrayMenuEntry quit = item(next++, "quit", "Quit Tarno", "CmdOrCtrl+Q");
  // The nine items above took handles 1 to 9, so the separators get 10 to 13, and `next` must then
  // move on by 4 before "About" takes 14.
  TrayMenuEntry separators[4] = {separator(next), separator(next + 1), separator(next + 2),
                                 separator(next + 3)};
  next += 4;
  TrayMenuEntry about;
  about.kind = Kind::About;
  about.handle = next++;
  about.label = "About Tarno";

  // 10. Recent clips.
  TrayMenuEntry recent;
  recent.kind = Kind::Submenu;
  std::vector<MenuItemId> recent_handles;
  // The handles are collected in item order because relabel_recent_items takes position i - 1 for
  // item i.
  for (int n = 1; n <= kRecentItemCount; ++n) {
    TrayMenuEntry r = build_recent_item(n);
    r.handle = next++;
    recent_handles.push_back(r.handle);
    recent.children.push_back(std::move(r));
  }
  recent.handle = next++;
  recent.label = "Recent Clips";

  // 11. Paste stack.
  TrayMenuEntry stack;
  stack.kind = Kind::Submenu;
  TrayMenuEntry stack_open = item(next++, "stack_open", "Open Paste Stack…");
  // This item and the three after it start disabled; show_paste_stack_view enables them as the
  // published view says.
  TrayMenuEntry stack_repeat = item(next++, "stack_repeat", "Repeat Previous", std::nullopt, false);
  TrayMenuEntry stack_skip = item(next++, "stack_skip", "Skip Current", std::nullopt, false);
  TrayMenuEntry stack_pause = item(next++, "stack_toggle_pause", "Pause", std::nullopt, false);
  TrayMenuEntry stack_stop = item(next++, "stack_stop", "Stop", std::nullopt, false);
  TrayMenuEntry stack_separator = separator(next++);
  stack.handle = next++;
  stack.label = "Paste Stack";
  StackMenuItems stack_items;
  // The positions are a contract: show_paste_stack_view unpacks submenu, repeat, skip, pause and
  // stop in exactly this order. "Open Paste Stack…" is left out because its label and state do not
  // change.
  stack_items.items[0] = stack.handle;
  stack_items.items[1] = stack_repeat.handle;
  stack_items.items[2] = stack_skip.handle;
  stack_items.items[3] = stack_pause.handle;
  stack_items.items[4] = stack_stop.handle;
  stack.children = {stack_open, stack_separator, stack_repeat, stack_skip, stack_pause, stack_stop};

  // 12. The menu in its order.
  std::vector<TrayMenuEntry> menu = {new_clip,      open_main, search,        paste_strip,
                                     stack,         recent,    separators[0], toggle_pause,
                                     updates,       settings,  separators[1], feedback,
                                     separators[2], about,     separators[3], quit};

  // 13. Handles of the submenus.
  state.tray->recent_items.set(recent_handles);
  state.tray->stack_items.set(stack_items);

  // 14. The icon.
  TrayIconSpec spec;
  spec.id = kTrayId;
  spec.picture = bytes_of(picture);
  spec.width = kTrayPictureSide;
  spec.height = kTrayPictureSide;
  spec.template_image = true;
  spec.tooltip = kTrayTooltip;
  spec.menu = std::move(menu);
  spec.about.name = "Tarno";
  spec.about.version = hooks.version;
  spec.about.icon = draw_application_mark(kAboutIconSide);
  spec.about.icon_side = kAboutIconSide;
  Services* s = &services;
  // The callbacks are registered before the icon is created, so an early event finds its handler.
  // They hold a plain pointer to `services`, which must outlive them, and their own copy of the
  // hooks.
  tray.on_menu([s, hooks](const std::string& id) { handle_tray_menu_event(*s, hooks, id); });
  tray.on_click([s](TrayClick click) { handle_tray_icon_event(*s, click); });
  tray.on_scheme_change([s](bool light_now) {
    // Only the wanted scheme is stored here; the refresh compares it with the one last drawn and
    // repaints if needed.
    g_light_taskbar = light_now;
    refresh_tray_menu(*s);
  });
  return tray.create(spec);
}

void refresh_tray_menu(Services& services) {
  AppState& state = services.state;
  // One lock at a time, in this order; none is held while drawing or calling the tray.
  const auto progress = published_paste_stack_progress(services);
  const bool active = progress && progress->active;
  // Without published progress the stack counts as inactive with nothing remaining.
  const std::uint64_t remaining = progress ? progress->remaining : 0;
  const bool paused = is_capture_paused(state, services.clock);
  if (const auto pause_item = state.tray->pause_item.get()) {
    // The exchange stores the new state and returns the old one, so the label is sent only on a
    // change. Before the item exists the flag stays untouched, and build_tray sets it.
    if (g_pause_label_paused.exchange(paused) != paused) {
      with_tray(services,
                [=](Tray& tray) { (void)tray.set_label(*pause_item, pause_label(paused)); });
    }
  }
  // A running paste stack takes precedence over paused capture, so the badge shows even while
  // capture is paused.
  const TrayIconMode mode =
      active ? TrayIconMode::Stack : (paused ? TrayIconMode::Paused : TrayIconMode::Normal);
  if (services.tray == nullptr || !services.tray->exists()) return;
  const bool light = g_light_taskbar.load();
  const bool changed = state.tray->icon_drawn.with([&](TrayIconDrawn& drawn) {
    // The count matters only in stack mode: going from 3 to 2 redraws the badge, while in the
    // other modes a different count is ignored.
    if (drawn.mode == mode && (!active || drawn.count == remaining) &&
        light == g_tray_icon_light.load()) {
      return false;
    }
    // Recorded in the same step as the comparison, so of two calls that see the same new state
    // only one goes on to draw.
    drawn = {mode, remaining};
    g_tray_icon_light = light;
    return true;
  });
  if (!changed) return;
  TrayPicture picture = mode == TrayIconMode::Stack    ? draw_stack_picture(remaining)
                        : mode == TrayIconMode::Paused ? draw_paused_picture()
                                                       : draw_tray_icon();
  // Comes after the drawing because each picture is drawn in white; alpha, and with it the shape,
  // is left as it is.
  if (light) recolour_for_light_taskbar(picture);
  const std::vector<std::uint8_t> bytes = bytes_of(picture);
  with_tray(services,
            [=](Tray& tray) { (void)tray.set_picture(bytes, kTrayPictureSide, kTrayPictureSide); });
}

void show_paste_stack_view(Services& services, const PasteStackTrayView& view) {
  // Brings the icon and its count up to date before the tooltip and the items follow.
  refresh_tray_menu(services);
  const auto items = services.state.tray->stack_items.get();
  with_tray(services, [=](Tray& tray) {
    (void)tray.set_tooltip(view.tooltip);
    // Until build_tray has stored the handles, only the tooltip can be changed.
    if (!items) return;
    const auto& [submenu, repeat, skip, toggle, stop] = items->items;
    (void)tray.set_label(submenu, view.submenu_title);
    (void)tray.set_enabled(repeat, view.repeat_enabled);
    (void)tray.set_enabled(skip, view.skip_enabled);
    (void)tray.set_label(toggle, view.pause_label);
    (void)tray.set_enabled(toggle, view.pause_enabled);
    (void)tray.set_enabled(stop, view.stop_enabled);
  });
}

void show_tray_accelerators(Services& services, const TrayAccelerators& labels) {
  // Each handle's lock is held only to copy it.
  const auto strip_item = services.state.tray->paste_strip_item.get();
  const auto new_clip_item = services.state.tray->new_clip_item.get();
  with_tray(services, [=](Tray& tray) {
    if (strip_item) (void)tray.set_accelerator(*strip_item, labels.paste_strip);
    if (new_clip_item) (void)tray.set_accelerator(*new_clip_item, labels.new_clip);
  });
}

void on_tray_change(Services& services, const TrayChange& change) {
  if (std::holds_alternative<TrayStatusChanged>(change)) {
    refresh_tray_menu(services);
  } else if (std::holds_alternative<TrayRecentClipsChanged>(change)) {
    // Only schedules the reload; the items change later, from the reload's own thread.
    refresh_tray_recent_clips(services);
  } else if (const auto* view = std::get_if<PasteStackTrayView>(&change)) {
    // Before the icon exists the paste stack publishes to nobody; its picture catches up when
    // the icon is built.
    if (services.tray != nullptr && services.tray->exists()) show_paste_stack_view(services, *view);
  } else if (const auto* labels = std::get_if<TrayAccelerators>(&change)) {
    show_tray_accelerators(services, *labels);
  }
}

// "recent_3" gives 3, while "recent_", "recent_0" and "recent_3x" give none. There is no upper
// limit here; choose_recent_clip ignores a number beyond its entries.
std::optional<std::size_t> recent_index_of(const std::string& id) {
  constexpr std::string_view kPrefix = "recent_";
  if (!id.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(id).substr(kPrefix.size());
  // std::from_chars does not accept a plus sign, so a single one is removed first.
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  // The whole rest must have been read as the number; one too large for std::size_t is reported
  // through ec and refused as well.
  if (ec != std::errc() || end != rest.data() + rest.size() || n < 1) return std::nullopt;
  return n;
}

void handle_tray_menu_event(Services& services, const TrayHooks& hooks, const std::string& id) {
  // Calling an empty std::function throws, so a hook that was not supplied makes its item do
  // nothing.
  const auto call = [](const std::function<void()>& hook) {
    if (hook) hook();
  };
  if (id == "new_clip") {
    (void)request_new_clip(services);
  } else if (id == "open_main") {
    show_main_window(services);
  } else if (id == "search") {
    open_library(services, {std::nullopt, true, std::nullopt});
  } else if (id == "paste_strip") {
    call(hooks.show_paste_strip);
  } else if (id == "stack_open") {
    open_library(services, {std::nullopt, std::nullopt, true});
  } else if (id == "stack_repeat") {
    call(hooks.repeat_paste_stack);
  } else if (id == "stack_skip") {
    call(hooks.skip_paste_stack);
  } else if (id == "stack_toggle_pause") {
    // The hook is asked for the opposite of the current state: a paused run is resumed with false,
    // a running one paused with true. When the state is unknown the request is to pause.
    const std::optional<bool> run_paused =
        hooks.paste_stack_paused ? hooks.paste_stack_paused() : std::nullopt;
    if (hooks.pause_paste_stack) hooks.pause_paste_stack(run_paused ? !*run_paused : true);
  } else if (id == "stack_stop") {
    call(hooks.cancel_paste_stack);
  } else if (id == "toggle_pause") {
    // Holds the state wanted, not the present one: capture that is running gives true. The same
    // value goes to the event, after the label and icon have been refreshed from the new state.
    const bool paused = !is_capture_paused(services.state, services.clock);
    set_capture_paused(services.state, services.clock, paused, std::nullopt, capture_data_folder());
    refresh_tray_menu(services);
    (void)bridge::emit_all(services.events, bridge::event::kCaptureChanged, paused);
  } else if (id == "check_for_updates") {
    show_main_window(services);
    const std::string status = services.state.update_status.get();
    // A check is requested only from a resting status; with any other the updates view is opened
    // without starting one.
    const bool check_now = status == "upToDate" || status == "failed" || status == "idle";
    (void)bridge::emit_all(services.events, bridge::event::kNavigateUpdates, check_now);
  } else if (id == "open_settings") {
    show_main_window(services);
    (void)bridge::emit_all(services.events, bridge::event::kNavigateSettings, nullptr);
  } else if (id == "feedback") {
    if (hooks.open_url) hooks.open_url(feedback_mail_link());
  } else if (id == "quit") {
    services.windows.quit();
  } else if (const auto n = recent_index_of(id)) {
    // Reached only when no fixed id matched; an id that is not a recent item either has no effect.
    choose_recent_clip(services, *n);
  }
}

void handle_tray_icon_event(Services& services, TrayClick click) {
  // Acts on the release of the left button alone; other clicks do nothing here.
  if (click == TrayClick::LeftRelease) show_main_window(services);
}

void set_tray_badge(Services& services, const std::string& state) {
  // Any state other than "error" and "paused" reads as synced, unknown ones included. The pointer
  // leads to a string literal, so it stays valid if the work runs after this function has
  // returned.
  const char* tooltip = state == "error"    ? "Tarno · sync error"
                        : state == "paused" ? "Tarno · capture paused"
                                            : "Tarno · synced";
  with_tray(services, [=](Tray& tray) {
    if (tray.exists()) (void)tray.set_tooltip(tooltip);
  });
}

}  // namespace tarno
