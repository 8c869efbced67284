// The application's windows as the core sees them: labels "main", "strip" and "toast".
#pragma once

#include <string_view>

namespace tarno {

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Each call runs on the main thread. Unknown labels are ignored and answer false.
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
};

}  // namespace tarno
