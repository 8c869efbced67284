// System-wide keyboard shortcuts: a combination registered here reaches the process whatever
// application has the focus. On X11 these are passive key grabs on the root window.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/shortcut.h"

namespace tarno {

class HotkeyRegistrar {
 public:
  // Called on the registrar's own thread for each press and release of a registered shortcut.
  using Handler = std::function<void(const Shortcut& shortcut, bool pressed)>;

  virtual ~HotkeyRegistrar() = default;
  // Takes the combination for this process; false when another client holds it, the key is not
  // on this keyboard, or it is ours already.
  virtual bool register_shortcut(const Shortcut& shortcut) = 0;
  // Gives it back; false when it was not ours.
  virtual bool unregister_shortcut(const Shortcut& shortcut) = 0;
  virtual bool is_registered(const Shortcut& shortcut) const = 0;
  // Whether pressing the combination types a character (or starts a dead key) on one of the
  // installed keyboard layouts.
  virtual bool types_character(const Shortcut& shortcut) = 0;
  // Set once, before the first registration.
  virtual void set_handler(Handler handler) = 0;
};

}  // namespace tarno
