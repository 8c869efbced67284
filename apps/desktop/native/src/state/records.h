// Plain records kept in the shared state. Areas that own a record extend it here.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/shortcut.h"

namespace tarno {

using Instant = std::chrono::steady_clock::time_point;

// What the heads-up display shows.
struct HudMessage {
  std::string kind;
  std::string title;
  std::optional<std::string> detail;
  std::optional<std::string> icon;
  std::optional<nlohmann::json> clip;  // a clip summary, passed through untouched
  std::optional<std::uint64_t> timeout_ms;
  std::uint64_t seq = 0;  // 0 when the sender leaves it out
};

// A tray menu entry, as the tray knows it.
using MenuItemId = std::uint64_t;

// One request of a file-manager action for the main window's page: kind "save-file",
// "save-to-collection" or "error"; the payload is the path, or the message for "error".
struct ExplorerRequest {
  std::uint64_t id = 0;
  std::string kind;
  std::string payload;
};

struct CapturePause {
  std::optional<Instant> resume_at;
  bool paused = false;
};

struct CaptureStatus {
  std::optional<std::int64_t> last_capture_at;
  std::string clipboard_access = "granted";
  std::optional<std::string> current_source_app;
  std::optional<std::string> ignored_reason;
  Instant last_monitor_tick{};  // stamped from the Clock when the monitor starts
};

// One clipboard content as capture hands it to the main window's page. The three byte fields never
// travel in the JSON: they are moved behind a bytes ticket before the payload leaves the monitor.
struct ClipPayload {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::string> image_dimensions;
  std::optional<std::string> pixel_hash;
  std::optional<std::string> perceptual_hash;
  std::optional<std::uint64_t> bytes_ticket;
  std::optional<std::vector<std::string>> files;
  std::string mime;
  std::optional<std::string> source_app;
  std::optional<std::string> source_app_name;
  bool concealed = false;
  bool transient = false;

  std::optional<std::vector<std::uint8_t>> blob;
  std::optional<std::vector<std::uint8_t>> list_thumbnail;
  std::optional<std::vector<std::uint8_t>> card_thumbnail;
};

struct CaptureBytes {
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> held;
  std::uint64_t next_ticket = 0;
};

// A paste-stack run in progress: the texts in paste order, the executable it pastes into (its file
// name), the position of the next text (the count of texts once done), and whether it is paused,
// by the user or because the last press came from another application.
struct SequentialPasteRun {
  std::vector<std::string> texts;
  std::optional<std::string> target_app;
  std::size_t index = 0;
  bool paused = false;
  bool target_changed = false;
  // Tells one run from the next, so a step never advances a run started during it.
  std::uint64_t id = 0;
};

struct PasteStackProgress {
  std::size_t remaining = 0;
  std::size_t total = 0;
  bool active = false;
  bool paused = false;
  std::size_t current_index = 0;
  bool target_changed = false;
};

// What the tray shows of the paste stack after a publication: the icon's tooltip and the state of
// the "Paste Stack" submenu's items ("Open Paste Stack…" is never touched).
struct PasteStackTrayView {
  PasteStackProgress progress;
  std::string tooltip;
  std::string submenu_title;
  bool repeat_enabled = false;
  bool skip_enabled = false;
  std::string pause_label;
  bool pause_enabled = false;
  bool stop_enabled = false;
};

struct StackMenuItems {
  MenuItemId items[5] = {};
};

// Which tray picture is showing: the plain clip, the pause slash or the paste-stack badge.
enum class TrayIconMode { Normal, Paused, Stack };

// The last tray picture drawn: its mode and the stack count it was drawn with.
struct TrayIconDrawn {
  TrayIconMode mode = TrayIconMode::Normal;
  std::uint64_t count = 0;
  bool operator==(const TrayIconDrawn&) const = default;
};

struct RecentClip {
  std::string title;
  std::string preview;
  std::string content;
  std::optional<std::string> html;
};

}  // namespace tarno
