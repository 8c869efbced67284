// The application's windows as the core sees them: labels "main", "strip" and "toast". Every call
// runs on the main thread; an unknown label does nothing and answers false.
#pragma once

#include <string_view>

namespace tarno {

// What happened to a window, as its event handler hears it.
enum class WindowEvent { CloseRequested, Resized, FocusLost, FocusGained, ThemeChanged };

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Shows the window and, when it takes the focus, raises and focuses it.
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) const = 0;
  virtual bool is_minimized(std::string_view) const { return false; }
  virtual bool unminimize(std::string_view) { return false; }
  virtual bool set_decorated(std::string_view, bool) { return false; }
  // Sets the window icon from the embedded picture.
  virtual bool apply_icon(std::string_view) { return false; }
  // Asks the window manager for a dark or light frame.
  virtual bool set_dark_frame(std::string_view, bool) { return false; }
  // Ends the event loop; the process then exits with code 0.
  virtual void quit() {}
};

}  // namespace tarno
