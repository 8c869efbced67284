// Whether Tarno starts when the user logs in: one entry of the desktop's own, turned on, off and
// looked at. Linux keeps it as an XDG autostart desktop file.
#pragma once

#include "core/outcome.h"

namespace tarno {

class StartAtLogin {
 public:
  virtual ~StartAtLogin() = default;
  // Each fails with a sentence naming what could not be done, and then leaves the entry as it was.
  virtual Status enable() = 0;
  virtual Status disable() = 0;
  virtual Outcome<bool> is_enabled() = 0;
};

}  // namespace tarno
