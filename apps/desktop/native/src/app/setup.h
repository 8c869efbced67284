// The setup step: runs once on the main thread when the event loop is ready, makes the data
// folder usable, clears leftovers of an earlier run, opens the database early and starts every
// background service. A failing phase is logged under "setup" and the rest still run.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/services.h"

namespace tarno {

// What each phase calls of the area that owns it. An area not built yet leaves its hook empty,
// which counts as a failure of that phase (logged where the phase logs), never as success.
struct SetupHooks {
  // Phase 1: the main window's frame. False fails start-up.
  std::function<bool()> main_window_frame;
  // Phase 2: the data folder and database path; an error text on failure.
  std::function<std::optional<std::string>()> resolve_database_path;
  std::function<void()> sweep_stale_backup_files;
  std::function<void()> sweep_drag_exports;  // runs on a thread of its own
  std::function<void()> open_database;       // sends the writer its open request
  std::function<bool(const std::vector<std::string>&)> handle_explorer_action_args;
  std::function<bool(const std::vector<std::string>&)> queue_pending_activation;
  std::function<bool()> register_jump_list;
  std::function<void()> start_llm_idle_reaper;
  std::function<void()> start_ai_idle_reaper;
  // Registers a global shortcut; the parsed shortcut when it is now registered.
  std::function<std::optional<Shortcut>(const std::string& accelerator)> try_register_shortcut;
  std::function<void()> refresh_tray_accelerators;
  std::function<void()> load_capture_pause;
  std::function<bool()> build_tray;
  std::function<void()> refresh_tray_recent_clips;
  std::function<void()> start_clipboard_monitor;
  // An error text when the endpoint could not start.
  std::function<std::optional<std::string>()> start_cli_endpoint;
  // Waits between retry passes; tests replace it.
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct SetupResult {
  bool ok = true;
  std::string error;
};

// `args` are the process's arguments, program path first.
SetupResult setup_app(Services& services, const SetupHooks& hooks,
                      const std::vector<std::string>& args);

// Tries the four default shortcuts for every unbound role, up to 15 passes 200 ms apart, then
// refreshes the tray's accelerators once.
void retry_hotkey_registration(AppState& state, const SetupHooks& hooks);

// Leftovers of an earlier run in the cache folder: every folder in `drag_exports_dir` (staged
// backup archives are the backup area's). Failures are ignored.
void sweep_drag_exports_in(const std::filesystem::path& drag_exports_dir);

}  // namespace tarno
