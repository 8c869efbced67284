// The desktop's windows as paste sees them: which one is in front, the stacking order, what each
// window is, the process behind it, and handing the focus back to one. On X11 these are the EWMH
// properties of the root and client windows; a window is its X11 id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

// A top-level window of any process; 0 is none.
using NativeWindow = std::uint64_t;

// What the walk behind our own windows needs to know about one window.
struct WindowFacts {
  std::uint32_t pid = 0;   // 0 when the owning process cannot be told
  bool visible = false;    // shown (or minimised) as a window of its own
  bool minimized = false;  // iconified or hidden by the window manager
  bool tool = false;       // a palette, menu, splash, notification or kept off the task bar
  bool owned = false;      // a dialog or helper of another window
  bool cloaked = false;    // on another workspace
  bool shell = false;      // the desktop itself or a panel, dock or task bar
  std::string class_name;  // the window's class, as the window manager groups it
};

// Whether a process runs with rights ours lacks. On Linux: the process of another user.
enum class Elevation { NotElevated, Elevated, Undetermined };

class ForegroundWindow {
 public:
  virtual ~ForegroundWindow() = default;
  // The window holding the focus, or 0.
  virtual NativeWindow foreground() = 0;
  // The application windows, topmost first.
  virtual std::vector<NativeWindow> stacking() = 0;
  // A window that no longer exists has default facts.
  virtual WindowFacts facts(NativeWindow window) = 0;
  // The full path of the process's executable; none when it cannot be read.
  virtual std::optional<std::string> executable(std::uint32_t pid) = 0;
  virtual Elevation process_elevation(std::uint32_t pid) = 0;
  // Asks the window manager to raise and focus the window; false when the request could not be
  // sent (not whether it was granted).
  virtual bool activate(NativeWindow window) = 0;
};

}  // namespace tarno
