// The one shared state record of the native core, created once in run() and handed by reference
// to every command handler and thread. It holds each area's own record without knowing it, and
// what several areas share. Each composite field has its own lock; flags are atomics.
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
#include "state/area_slot.h"
#include "state/records.h"
#include "state/tray_change.h"

namespace tarno {

// Request senders of the database writer and reader threads (storage/database_workers.h).
struct DatabaseWorkers;
// The local-network state shared by device sync and file transfers; the transfer area fills it in.
struct LanState;

std::shared_ptr<LanState> new_lan_state();

// Each area's own part of the state, defined in the area's folder.
struct CaptureMonitorState;  // capture/capture_monitor_state.h
struct ClipboardState;       // clipboard/clipboard_state.h
struct HotkeysState;         // hotkeys/hotkeys_state.h
struct StripState;           // strip/strip_state.h
struct HudState;             // hud/hud_state.h
struct PasteStackState;      // paste_stack/paste_stack_state.h
struct PasteTargetState;     // paste_target/paste_target_state.h
struct OsIntegrationState;   // os_integration/os_integration_state.h
struct TrayState;            // tray/tray_state.h

struct AppState {
  // `tray_notice` defaults to one of the state's own; the application passes the database
  // workers' so that their writes reach the tray through the same notice.
  explicit AppState(std::shared_ptr<DatabaseWorkers> workers,
                    std::shared_ptr<TrayNotice> notice = nullptr);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Each area's own record: only that area (and the application, which makes them all) reads it.
  AreaSlot<CaptureMonitorState> capture;
  AreaSlot<ClipboardState> clipboard;
  AreaSlot<HotkeysState> hotkeys;
  AreaSlot<StripState> strip;
  AreaSlot<HudState> hud;
  AreaSlot<PasteStackState> paste_stack;
  AreaSlot<PasteTargetState> paste_focus;
  AreaSlot<OsIntegrationState> os_integration;
  AreaSlot<TrayState> tray;

  // What several areas share, each with why.
  // Storage runs it; the library, the endpoint, setup and the tray's recent clips all query it.
  const std::shared_ptr<DatabaseWorkers> database_workers;
  // Device sync and file transfers both keep their peers' channels here.
  const std::shared_ptr<LanState> lan;
  // Capture, the paste stack, hotkeys and storage all tell the tray what changed, through this.
  const std::shared_ptr<TrayNotice> tray_notice;
  // Capture keeps it; the paste stack's tooltip shows it and the tray draws it.
  Locked<CapturePause> capture_pause;
  // Capture's claim sets the window; the clipboard reader hands payloads to it or holds them.
  Locked<std::optional<std::string>> capture_owner;
  // Filled by the clipboard reader while no window owns capture; capture's claim takes them.
  Locked<std::vector<ClipPayload>> pending_payloads;
  // The executable a paste goes to: remembered by paste_target and windows, read by the strip,
  // hotkeys and the paste stack.
  Locked<std::optional<std::string>> paste_target;
  // The strip sets it; the windows area answers from it, and the heads-up display keeps the
  // paste's return window only while the strip is not showing.
  std::atomic<bool> strip_visible{false};
  // The heads-up display sets it; the windows area answers from it whether the toast shows.
  std::atomic<bool> toast_visible{false};
  // The windows area's update commands keep it; the tray's update entry reads it.
  Locked<std::string> update_status{std::string("idle")};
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
