// Plain records several areas share through the shared state. A record one area owns lives in
// that area's folder.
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

struct CapturePause {
  std::optional<Instant> resume_at;
  bool paused = false;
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

}  // namespace tarno
