// The one shared state record of the native core, created once in run() and handed by reference
// to every command handler and thread. Each composite field has its own lock; flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

// Request senders of the database writer and reader threads (storage/database_workers.h).
struct DatabaseWorkers;
// The local-network state shared by device sync and file transfers; the transfer area fills it in.
struct LanState;

std::shared_ptr<LanState> new_lan_state();

inline constexpr const char* kDefaultSummonAccelerator = "Ctrl+Alt+V";
// Not Ctrl+Shift+V: that is every terminal's own paste key, and a grab takes it from all of them.
inline constexpr const char* kDefaultPastePlainAccelerator = "Ctrl+Alt+Shift+V";
inline constexpr const char* kDefaultCreateClipAccelerator = "Ctrl+Alt+N";
inline constexpr const char* kDefaultStartStackAccelerator = "Ctrl+Alt+S";

struct AppState {
  explicit AppState(std::shared_ptr<DatabaseWorkers> workers);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Database and network.
  const std::shared_ptr<DatabaseWorkers> database_workers;
  const std::shared_ptr<LanState> lan;

  // Capture.
  Locked<CapturePause> capture_pause;
  Locked<CaptureStatus> capture_status;
  std::atomic<std::uint64_t> monitor_generation{0};
  Locked<std::optional<std::string>> capture_owner;
  Locked<std::vector<ClipPayload>> pending_payloads;
  Locked<CaptureBytes> capture_bytes;
  Locked<std::string> last_fingerprint;
  Locked<std::vector<std::pair<std::string, Instant>>> own_writes;

  // Global shortcuts, paste strip, heads-up display and pasting.
  Locked<std::optional<Shortcut>> summon_hotkey;
  Locked<std::optional<Shortcut>> paste_plain_hotkey;
  Locked<std::optional<Shortcut>> create_clip_hotkey;
  Locked<std::optional<Shortcut>> start_stack_hotkey;
  Locked<std::string> summon_accelerator{kDefaultSummonAccelerator};
  Locked<std::string> paste_plain_accelerator{kDefaultPastePlainAccelerator};
  Locked<std::string> create_clip_accelerator{kDefaultCreateClipAccelerator};
  Locked<std::string> start_stack_accelerator{kDefaultStartStackAccelerator};
  Locked<bool> hotkeys_suspended{false};
  Locked<std::vector<Shortcut>> strip_index_shortcuts;
  Locked<std::optional<Shortcut>> strip_escape_shortcut;
  Locked<std::optional<Instant>> strip_shown_at;
  Locked<std::optional<HudMessage>> hud_message;
  std::atomic<std::uint64_t> hud_seq{0};
  Locked<std::optional<std::pair<double, double>>> hud_position;
  Locked<std::optional<std::pair<double, double>>> hud_hit_size;
  Locked<std::optional<double>> hud_hit_top;
  // The paste-stack run in progress, if any; never held across a clipboard write or a keystroke.
  Locked<std::optional<SequentialPasteRun>> stack_run;
  Locked<std::optional<std::string>> paste_target;
  // The window a paste gives the focus back to (a platform window id, 0 for none).
  Locked<std::uint64_t> paste_source_window{0};

  // Desktop integration.
  Locked<std::vector<std::string>> pending_activations;
  Locked<std::vector<ExplorerRequest>> pending_explorer_requests;
  // The last Explorer request id handed out; ids start at 1 and are never reused.
  std::atomic<std::uint64_t> explorer_request_seq{0};
  Locked<std::string> update_status{std::string("idle")};
  Locked<std::optional<MenuItemId>> tray_update_item;
  Locked<std::optional<MenuItemId>> tray_paste_strip_item;
  Locked<std::optional<MenuItemId>> tray_new_clip_item;
  Locked<std::vector<MenuItemId>> tray_recent_items;
  Locked<std::vector<RecentClip>> recent_clips;
  Locked<std::optional<StackMenuItems>> tray_stack_items;
  Locked<std::optional<MenuItemId>> tray_pause_item;
  Locked<TrayIconDrawn> tray_icon_drawn;
  Locked<std::optional<PasteStackProgress>> tray_stack_progress;
  // Set by the tray once it has built its menu: brings the tooltip and the paste-stack submenu up
  // to date after each paste-stack publication. Called on any thread; none until a tray exists.
  Locked<std::function<void(const PasteStackTrayView&)>> paste_stack_tray;

  // Flags.
  std::atomic<bool> strip_visible{false};
  std::atomic<bool> strip_opens_focused{true};
  std::atomic<bool> hud_enabled{false};
  std::atomic<bool> hud_at_bottom{false};
  std::atomic<bool> hud_hovered{false};
  std::atomic<bool> toast_visible{false};
  // True while one paste-stack step runs; a press arriving meanwhile is dropped.
  std::atomic<bool> stack_step_busy{false};
  // True from a paste-stack press until its key is let go: X keeps the keyboard grabbed for us
  // until then, so keys typed meanwhile would come back to us instead of the application.
  std::atomic<bool> stack_key_down{false};
};

// The language-model worker's state; the language-model area fills it in. Created empty.
struct LlmWorkerState;

// The language-model download as the pages poll it. `active` is also the guard that lets only one
// download thread run: whoever swaps it from false starts.
struct LlmDownloadState {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> active{false};
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> verifying{false};
};

struct LlmState {
  LlmState();
  ~LlmState();
  std::shared_ptr<LlmWorkerState> worker;
  LlmDownloadState download;
};

}  // namespace tarno
