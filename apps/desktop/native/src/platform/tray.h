// The notification-area icon with its context menu, and the desktop's colour scheme the icon's
// colour follows. On Linux this is a StatusNotifierItem on the session bus with its menu exported
// through dbusmenu; the host (a panel) draws both.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/outcome.h"

namespace tarno {

// A handle the caller picks for each menu entry (unique within the menu, above 0).
using TrayItemHandle = std::uint64_t;

struct TrayMenuEntry {
  enum class Kind { Item, Separator, Submenu, About };
  Kind kind = Kind::Item;
  TrayItemHandle handle = 0;
  std::string id;  // what a click on an Item reports
  std::string label;
  bool enabled = true;
  // An accelerator text such as "CmdOrCtrl+Q"; shown as a hint only.
  std::optional<std::string> accelerator;
  // A 36 x 36 RGBA picture, or empty.
  std::vector<std::uint8_t> picture;
  std::vector<TrayMenuEntry> children;  // a Submenu's entries
};

// What the About entry's standard box shows: the application's name, version and icon.
struct TrayAbout {
  std::string name;
  std::string version;
  std::vector<std::uint8_t> icon;  // icon_side x icon_side RGBA, straight alpha; empty for none
  int icon_side = 0;
};

struct TrayIconSpec {
  std::string id;
  std::vector<std::uint8_t> picture;  // RGBA, straight alpha, rows from the top
  int width = 0;
  int height = 0;
  bool template_image = false;
  std::string tooltip;
  std::vector<TrayMenuEntry> menu;
  TrayAbout about;
};

enum class TrayClick { LeftRelease, Other };

// Every call runs on the main thread. Calls before create() succeeded, or naming an unknown
// handle, fail and change nothing.
class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon and its menu on the desktop; fails with the reason (no session bus, ...).
  virtual Status create(const TrayIconSpec& spec) = 0;
  virtual bool exists() const = 0;
  virtual Status set_picture(const std::vector<std::uint8_t>& rgba, int width, int height) = 0;
  virtual Status set_tooltip(const std::string& text) = 0;
  virtual Status set_label(TrayItemHandle item, const std::string& label) = 0;
  virtual Status set_enabled(TrayItemHandle item, bool enabled) = 0;
  // An empty text removes the accelerator.
  virtual Status set_accelerator(TrayItemHandle item, const std::string& accelerator) = 0;
  // Heard on the main thread: the id of the chosen item, and clicks on the icon itself.
  virtual void on_menu(std::function<void(const std::string& id)> handler) = 0;
  virtual void on_click(std::function<void(TrayClick click)> handler) = 0;

  // Whether the desktop prefers a light colour scheme (its panels then light); false when it
  // cannot tell. The handler hears each change, on the main thread.
  virtual bool prefers_light() = 0;
  virtual void on_scheme_change(std::function<void(bool light)> handler) = 0;
};

}  // namespace tarno
