// The tray's own part of the shared state: the handles of the menu entries it updates, the recent
// clips its menu lists and the picture last drawn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.h"

namespace tarno {

// A tray menu entry, as the tray knows it.
using MenuItemId = std::uint64_t;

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

struct TrayState {
  Locked<std::optional<MenuItemId>> update_item;
  Locked<std::optional<MenuItemId>> paste_strip_item;
  Locked<std::optional<MenuItemId>> new_clip_item;
  Locked<std::vector<MenuItemId>> recent_items;
  Locked<std::vector<RecentClip>> recent_clips;
  Locked<std::optional<StackMenuItems>> stack_items;
  Locked<std::optional<MenuItemId>> pause_item;
  Locked<TrayIconDrawn> icon_drawn;
};

}  // namespace tarno
