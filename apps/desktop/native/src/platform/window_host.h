// The application's windows as the core sees them: labels "main", "strip" and "toast". Every call
// runs on the main thread; an unknown label does nothing and answers false.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarno {

// What happened to a window, as its event handler hears it.
enum class WindowEvent { CloseRequested, Resized, FocusLost, FocusGained, ThemeChanged };

// A rectangle in physical pixels of a window's client area.
struct PhysicalRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const PhysicalRect&) const = default;
};

// The custom title bar's hit-test regions of one window.
struct CaptionRegions {
  PhysicalRect minimize;
  PhysicalRect maximize;
  PhysicalRect close;
  PhysicalRect drag;
  PhysicalRect drag_right;  // empty when not given
  double scale_factor = 1;
  bool dark = false;
};

// One monitor: its whole area and the part windows may use (without panels and docks), both in
// physical pixels, and its scale factor.
struct MonitorInfo {
  std::string name;
  PhysicalRect bounds;
  PhysicalRect work_area;
  double scale = 1;
  bool operator==(const MonitorInfo&) const = default;
};

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Whether a window with this label was made (and not destroyed).
  virtual bool exists(std::string_view label) const = 0;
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
  // Keeps the custom title bar's regions with the window, replacing earlier ones whole; the window
  // answers presses inside them as the window manager's caption would.
  virtual bool set_caption_regions(std::string_view, const CaptionRegions&) { return false; }
  virtual std::optional<CaptionRegions> caption_regions(std::string_view) const {
    return std::nullopt;
  }
  // Asks the window's web view to give back memory it can rebuild, as for a window that stays
  // hidden.
  virtual bool release_memory(std::string_view) { return false; }
  // Makes the page of a window that otherwise makes it when first shown, without showing the
  // window; false for an unknown window (a page already made stays as it is).
  virtual bool load_page(std::string_view) { return false; }
  // Shows and raises the window above the others without giving it the keyboard focus.
  virtual bool show_without_focus(std::string_view) { return false; }
  // Asks the window manager to give the window the keyboard focus; false when the request could
  // not be made (not whether it was granted).
  virtual bool focus(std::string_view) { return false; }
  virtual bool is_focused(std::string_view) const { return false; }
  // The window's frame in physical pixels; none when unknown.
  virtual std::optional<PhysicalRect> outer_rect(std::string_view) const { return std::nullopt; }
  // Moves and sizes the window, physical pixels; false when it could not be asked.
  virtual bool set_outer_rect(std::string_view, const PhysicalRect&) { return false; }
  virtual double scale_factor(std::string_view) const { return 1; }
  // Lets pointer input pass through the window (true) or take it (false).
  virtual bool set_click_through(std::string_view, bool) { return false; }
  // The monitor showing most of the window, the one under the pointer, the primary one; none when
  // the platform cannot tell.
  virtual std::optional<MonitorInfo> monitor_of(std::string_view) const { return std::nullopt; }
  virtual std::optional<MonitorInfo> monitor_at_pointer() const { return std::nullopt; }
  virtual std::optional<MonitorInfo> primary_monitor() const { return std::nullopt; }
  virtual std::optional<PhysicalPoint> pointer() const { return std::nullopt; }
  // Ends the event loop; the process then exits with code 0.
  virtual void quit() {}
};

}  // namespace tarno
