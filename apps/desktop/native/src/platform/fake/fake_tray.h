// An in-memory tray for tests: remembers the icon, the tooltip and every menu entry's state, counts
// picture changes, and lets a test click items and switch the colour scheme.
#pragma once

#include <map>
#include <mutex>

#include "platform/tray.h"

namespace tarno::fake {

class FakeTray final : public Tray {
 public:
  Status create(const TrayIconSpec& spec) override;
  bool exists() const override;
  Status set_picture(const std::vector<std::uint8_t>& rgba, int width, int height) override;
  Status set_tooltip(const std::string& text) override;
  Status set_label(TrayItemHandle item, const std::string& label) override;
  Status set_enabled(TrayItemHandle item, bool enabled) override;
  Status set_accelerator(TrayItemHandle item, const std::string& accelerator) override;
  void on_menu(std::function<void(const std::string& id)> handler) override;
  void on_click(std::function<void(TrayClick click)> handler) override;
  bool prefers_light() override;
  void on_scheme_change(std::function<void(bool light)> handler) override;

  // The next create() fails with this text.
  void fail_create(std::string why);
  TrayIconSpec spec() const;  // as created, entries in their current state
  std::vector<std::uint8_t> picture() const;
  std::string tooltip() const;
  int picture_changes() const;
  // The entry by its id (or, for unnamed entries, none).
  std::optional<TrayMenuEntry> entry(const std::string& id) const;
  std::optional<TrayMenuEntry> entry(TrayItemHandle handle) const;
  void choose(const std::string& id);
  void click(TrayClick click);
  // The scheme the next prefers_light() answers; `notify` also tells the change handler.
  void set_light(bool light, bool notify);

 private:
  TrayMenuEntry* find(TrayItemHandle handle);
  mutable std::mutex lock_;
  std::optional<TrayIconSpec> spec_;
  std::optional<std::string> create_failure_;
  int picture_changes_ = 0;
  bool light_ = false;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayClick)> click_handler_;
  std::function<void(bool)> scheme_handler_;
};

}  // namespace tarno::fake
