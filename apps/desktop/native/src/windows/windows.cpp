// Window operations and the shell's window commands.
#include "windows/windows.h"

#include <map>
#include <mutex>

#include "bridge/argument_records.h"
#include "bridge/decode.h"
#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "paste_target/paste_target.h"
#include "windows/caption.h"

namespace tarno {

namespace bridge {
inline void encode_fields(ObjectWriter& out, const WindowShellCapabilities& c) {
  out.field("captionHitTesting", c.caption_hit_testing);
  out.field("snapLayouts", c.snap_layouts);
  out.field("systemBackdrop", c.system_backdrop);
  out.field("packageIdentity", c.package_identity);
}
}  // namespace bridge

namespace {

constexpr std::string_view kMain = "main";

struct PresentedTable {
  std::mutex lock;
  std::map<std::string, bool, std::less<>> presented;
};

PresentedTable& presented_table() {
  static PresentedTable table;
  return table;
}

void emit_null(Services& services, std::string_view event) {
  (void)bridge::emit_all(services.events, event, nullptr);
}

}  // namespace

void show_main_window(Services& services) {
  WindowHost& windows = services.windows;
  if (!windows.exists(kMain)) return;
  const bool was_hidden = !windows.is_visible(kMain);
  // The application in front before the main window takes the focus is where a paste goes.
  remember_paste_target(services);
  windows.unminimize(kMain);
  windows.show(kMain);
  windows.apply_icon(kMain);
  set_window_presented(services, kMain, true);
  if (was_hidden) emit_null(services, bridge::event::kWindowShown);
}

void hide_main_window(Services& services) {
  services.windows.hide(kMain);
  set_window_presented(services, kMain, false);
}

void set_window_presented(Services& services, std::string_view label, bool presented) {
  {
    PresentedTable& table = presented_table();
    std::lock_guard guard(table.lock);
    const auto it = table.presented.find(label);
    if (it != table.presented.end() && it->second == presented) return;
    table.presented[std::string(label)] = presented;
  }
  // The web view has no memory target to restore here: WebKitGTK trims on its own.
  (void)bridge::emit_to(services.events, label, bridge::event::kPresented, presented);
}

bool window_presented(Services& services, std::string_view caller) {
  if (caller == "strip") return services.state.strip_visible.load();
  if (caller == "toast") return services.state.toast_visible.load();
  return services.windows.is_visible(caller) && !services.windows.is_minimized(caller);
}

std::optional<std::string> request_new_clip(Services& services) {
  show_main_window(services);
  auto sent = bridge::emit_all(services.events, bridge::event::kCreateClip, nullptr);
  if (!sent) return sent.error();
  return std::nullopt;
}

nlohmann::json encode_cli_execute_result(std::uint64_t rows_affected, std::int64_t last_insert_id,
                                         std::uint64_t revision) {
  return {
      {"rowsAffected", rows_affected}, {"lastInsertId", last_insert_id}, {"revision", revision}};
}

bool handle_window_event(Services& services, std::string_view label, WindowEvent event) {
  if (label != kMain) return true;
  switch (event) {
    case WindowEvent::CloseRequested:
      hide_main_window(services);
      return false;
    case WindowEvent::Resized:
      // Minimising and restoring arrive here too: a minimised window is not on screen.
      set_window_presented(
          services, kMain,
          services.windows.is_visible(kMain) && !services.windows.is_minimized(kMain));
      return true;
    case WindowEvent::FocusLost:
      // The user moved to another application: that one is now where a paste goes.
      remember_paste_target(services);
      log_diagnostic("windows", "main window left; paste target: " +
                                    services.state.paste_target.get().value_or("none"));
      return true;
    case WindowEvent::FocusGained:
    case WindowEvent::ThemeChanged:
      // The paste target and the tray icon follow these once their areas exist.
      return true;
  }
  return true;
}

WindowShellCapabilities windows_shell_capabilities() {
  // The shell answers caption presses itself; Linux window managers offer no snap layouts,
  // system backdrop or package identity to report.
  return {true, false, false, false};
}

void register_window_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::ArgValue;
  using bridge::CallingWindow;
  using bridge::with;

  registry.register_handler("quit_app", with().run([](Services& s) {
    s.windows.quit();
    return Done{};
  }));
  registry.register_handler("open_main_window", with().run([](Services& s) {
    show_main_window(s);
    return Done{};
  }));
  registry.register_handler("open_settings", with().run([](Services& s) {
    show_main_window(s);
    emit_null(s, bridge::event::kNavigateSettings);
    return Done{};
  }));
  registry.register_handler("open_new_clip", with().run([](Services& s) {
    (void)request_new_clip(s);  // the command never fails; a lost event is only lost
    return Done{};
  }));
  registry.register_handler("open_updates", with().run([](Services& s) {
    show_main_window(s);
    const std::string status = s.state.update_status.get();
    const bool check_now = status == "upToDate" || status == "failed" || status == "idle";
    (void)bridge::emit_all(s.events, bridge::event::kNavigateUpdates, check_now);
    return Done{};
  }));
  registry.register_handler(
      "open_library",
      with(Arg<bridge::LibraryTarget>{"target"}).run([](Services& s, bridge::LibraryTarget t) {
        show_main_window(s);
        (void)bridge::emit_all(s.events, bridge::event::kNavigateLibrary, t);
        return Done{};
      }));
  registry.register_handler("window_presented",
                            with(CallingWindow{}).run([](Services& s, std::string caller) {
                              return window_presented(s, caller);
                            }));
  registry.register_handler("purge_webview_memory",
                            with(CallingWindow{}).run([](Services& s, std::string caller) {
                              // A hidden window's page gives back what it can rebuild; a
                              // failure only leaves the memory in use.
                              (void)s.windows.release_memory(caller);
                              return Done{};
                            }));
  registry.register_handler("set_windows_caption_regions",
                            with(Arg<ArgValue>{"regions"}).run([](Services& s, ArgValue value) {
                              const auto regions = bridge::decode<CaptionRegions>(value);
                              if (!regions) return false;
                              if (!caption_regions_valid(*regions)) return false;
                              if (!s.windows.set_caption_regions(kMain, *regions)) return false;
                              s.windows.set_dark_frame(kMain, regions->dark);
                              return true;
                            }));
  registry.register_handler("windows_shell_capabilities",
                            with().run([](Services&) { return windows_shell_capabilities(); }));
}

void reset_presented_table_for_tests() {
  PresentedTable& table = presented_table();
  std::lock_guard guard(table.lock);
  table.presented.clear();
}

}  // namespace tarno
