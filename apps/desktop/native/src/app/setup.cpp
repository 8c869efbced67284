// The fifteen setup phases, in order.
#include "app/setup.h"

#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "hotkeys/hotkeys_state.h"

namespace tarno {
namespace {

struct Role {
  const char* accelerator;
  Locked<std::optional<Shortcut>> HotkeysState::*field;
};

constexpr Role kRoles[] = {
    {kDefaultSummonAccelerator, &HotkeysState::summon_hotkey},
    {kDefaultPastePlainAccelerator, &HotkeysState::paste_plain_hotkey},
    {kDefaultCreateClipAccelerator, &HotkeysState::create_clip_hotkey},
    {kDefaultStartStackAccelerator, &HotkeysState::start_stack_hotkey},
};

std::optional<Shortcut> try_register(const SetupHooks& hooks, const char* accelerator) {
  if (!hooks.try_register_shortcut) return std::nullopt;
  return hooks.try_register_shortcut(accelerator);
}

void start_thread(const char* name, std::function<void()> body) {
  if (!thread_registry().run(name, std::move(body))) {
    log_diagnostic("setup", "failed to spawn thread");
    std::abort();
  }
}

}  // namespace

SetupResult setup_app(Services& services, const SetupHooks& hooks,
                      const std::vector<std::string>& args) {
  // 1. The main window's frame; the only phase that can fail start-up.
  if (hooks.main_window_frame && !hooks.main_window_frame()) {
    return {false, "the main window's frame could not be set up"};
  }
  // 2. Database path.
  if (!hooks.resolve_database_path || hooks.resolve_database_path().has_value()) {
    log_diagnostic("setup", "phase=database-path failed");
  }
  // 3, 4. Leftovers of an earlier run.
  if (hooks.sweep_stale_backup_files) hooks.sweep_stale_backup_files();
  if (hooks.sweep_drag_exports) start_thread("tarno-sweep", hooks.sweep_drag_exports);
  // 5. Open the database now rather than at the first query.
  if (hooks.open_database) hooks.open_database();
  // 6. Start arguments are handled as a second launch's would be.
  if (hooks.handle_explorer_action_args) (void)hooks.handle_explorer_action_args(args);
  if (hooks.queue_pending_activation) (void)hooks.queue_pending_activation(args);
  // 7. Jump list.
  if (hooks.register_jump_list) (void)hooks.register_jump_list();
  // 8. Idle reapers.
  if (hooks.start_llm_idle_reaper) hooks.start_llm_idle_reaper();
  if (hooks.start_ai_idle_reaper) hooks.start_ai_idle_reaper();
  // 9, 10. Global shortcuts, with a retry thread for those another application holds.
  bool all_bound = true;
  for (const Role& role : kRoles) {
    const auto shortcut = try_register(hooks, role.accelerator);
    (*services.state.hotkeys.*role.field).set(shortcut);
    all_bound = all_bound && shortcut.has_value();
  }
  // Without a way to register shortcuts there is nothing to retry.
  if (!all_bound && hooks.try_register_shortcut) {
    AppState* state = &services.state;
    start_thread("tarno-key-retry", [state, hooks] { retry_hotkey_registration(*state, hooks); });
  }
  // 11. Capture pause.
  if (hooks.load_capture_pause) hooks.load_capture_pause();
  // 12. Tray.
  if (!hooks.build_tray || !hooks.build_tray()) log_diagnostic("setup", "phase=tray failed");
  if (hooks.refresh_tray_recent_clips) hooks.refresh_tray_recent_clips();
  // 13. Clipboard monitor.
  if (hooks.start_clipboard_monitor) hooks.start_clipboard_monitor();
  // 14. Command endpoint.
  if (!hooks.start_cli_endpoint || hooks.start_cli_endpoint().has_value()) {
    log_diagnostic("setup", "phase=cli-endpoint failed");
  }
  return {};
}

void retry_hotkey_registration(AppState& state, const SetupHooks& hooks) {
  for (int pass = 0; pass < 15; ++pass) {
    if (hooks.sleep) {
      hooks.sleep(std::chrono::milliseconds(200));
    } else if (!rest_unless_stopped(std::chrono::milliseconds(200))) {
      return;  // the application is ending
    }
    bool all_bound = true;
    for (const Role& role : kRoles) {
      // The field's lock is never held across the registration itself.
      if ((*state.hotkeys.*role.field).get().has_value()) continue;
      if (auto shortcut = try_register(hooks, role.accelerator)) {
        (*state.hotkeys.*role.field).set(shortcut);
      } else {
        all_bound = false;
      }
    }
    if (all_bound) break;
  }
  if (hooks.refresh_tray_accelerators) hooks.refresh_tray_accelerators();
}

void sweep_drag_exports_in(const std::filesystem::path& drag_exports_dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(drag_exports_dir, ec)) {
    if (entry.is_directory(ec) && !entry.is_symlink(ec)) {
      std::filesystem::remove_all(entry.path(), ec);
    }
  }
}

}  // namespace tarno
