// Where the windows are and how they come forward: monitors and their work areas, the pointer,
// frames in physical pixels, showing without taking the focus, and letting the pointer through.
#include <gtk/gtk.h>

#include "shell/shell_impl.h"
#include "shell/x11_window.h"

namespace tarno::shell {
namespace {

// Reports where windows and monitors lie, and moves, shows or focuses windows or makes them ignore
// the pointer. Window calls look the label up through impl_->find first, and an unknown one gives
// false, nullopt or a scale of 1. GDK measures in logical units: results are multiplied by the
// scale factor on the way out and set_outer_rect divides on the way in, so callers work in
// physical pixels.
PhysicalRect physical(const GdkRectangle& r, double scale) {
  const auto at = [scale](int v) { return static_cast<std::int32_t>(v * scale); };
  // The far edges are scaled as sums, not as sizes: x 100 and width 800 at scale 2 give left 200
  // and right 1800.
  return {at(r.x), at(r.y), at(r.x + r.width), at(r.y + r.height)};
}

std::optional<MonitorInfo> describe(GdkDisplay* display, GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle bounds{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &bounds);
  gdk_monitor_get_workarea(monitor, &work);
  MonitorInfo info;
  const char* model = gdk_monitor_get_model(monitor);
  info.name = model != nullptr ? model : "";
  // The model may be missing; the name then comes from the display's monitor index, so the second
  // monitor becomes "monitor 1".
  if (info.name.empty()) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      if (gdk_display_get_monitor(display, i) == monitor)
        info.name = "monitor " + std::to_string(i);
    }
  }
  info.bounds = physical(bounds, scale);
  info.work_area = physical(work, scale);
  info.scale = scale;
  return info;
}

GdkDevice* pointer_device(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

}  // namespace

bool Shell::show_without_focus(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  impl_->load_page(*w);
  GtkWindow* window = GTK_WINDOW(w->window);
  // A map without a user time: the window manager leaves the focus where it is.
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(w->window);
  // Showing an already visible window changes nothing, so the raise is what brings it forward. It
  // comes after the show because a window never shown may have no GdkWindow yet.
  if (GdkWindow* gdk_window = gtk_widget_get_window(w->window)) gdk_window_raise(gdk_window);
  return true;
}

bool Shell::focus(std::string_view label) {
  Window* w = impl_->find(label);
  // Presenting would also show a hidden window, so one that is not visible is refused here first.
  if (!w || !gtk_widget_get_visible(w->window)) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (gdk_window == nullptr) return false;
  // A current timestamp makes the request newer than the user's last action elsewhere, which is
  // what the window manager's focus-stealing check compares.
  gtk_window_present_with_time(GTK_WINDOW(w->window), server_time(gdk_window));
  return true;
}

bool Shell::is_focused(std::string_view label) const {
  Window* w = impl_->find(label);
  if (!w || !gtk_widget_get_visible(w->window)) return false;
  // The server's focus, not the toolkit's: a key grab (our own shortcuts') makes the toolkit
  // report a focus loss while the window keeps the keyboard.
  return holds_input_focus(gtk_widget_get_window(w->window));
}

std::optional<PhysicalRect> Shell::outer_rect(std::string_view label) const {
  Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  const double scale = gtk_widget_get_scale_factor(w->window);
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkRectangle frame{};
  // The frame extents include the window manager's decorations but need a window on screen. A
  // hidden one falls back to GTK's own position and size, which leaves the decorations out.
  if (gdk_window != nullptr && gtk_widget_get_visible(w->window)) {
    gdk_window_get_frame_extents(gdk_window, &frame);
  } else {
    gtk_window_get_position(GTK_WINDOW(w->window), &frame.x, &frame.y);
    gtk_window_get_size(GTK_WINDOW(w->window), &frame.width, &frame.height);
  }
  return physical(frame, scale);
}

bool Shell::set_outer_rect(std::string_view label, const PhysicalRect& rect) {
  Window* w = impl_->find(label);
  if (!w) return false;
  const double scale = gtk_widget_get_scale_factor(w->window);
  const int width = static_cast<int>((rect.right - rect.left) / scale);
  const int height = static_cast<int>((rect.bottom - rect.top) / scale);
  // Checked after the division and before anything is changed: a width of 1 at scale 2 truncates
  // to 0 and is refused, as is a rectangle whose edges are reversed.
  if (width < 1 || height < 1) return false;
  GtkWindow* window = GTK_WINDOW(w->window);
  // The windows the user cannot resize still take the size asked here.
  gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(window, width, height);
  gtk_window_move(window, static_cast<int>(rect.left / scale), static_cast<int>(rect.top / scale));
  return true;
}

double Shell::scale_factor(std::string_view label) const {
  Window* w = impl_->find(label);
  return w ? gtk_widget_get_scale_factor(w->window) : 1;
}

bool Shell::set_click_through(std::string_view label, bool on) {
  Window* w = impl_->find(label);
  if (!w) return false;
  if (on) {
    // An empty input region accepts the pointer nowhere, so clicks reach what lies beneath. GTK
    // keeps its own copy, so this one is freed.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->window, empty);
    cairo_region_destroy(empty);
  } else {
    // A null region removes the shape, and the whole window takes input again.
    gtk_widget_input_shape_combine_region(w->window, nullptr);
  }
  return true;
}

std::optional<MonitorInfo> Shell::monitor_of(std::string_view label) const {
  Window* w = impl_->find(label);
  if (!w || !gtk_widget_get_visible(w->window)) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  if (gdk_window == nullptr) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  return describe(display, gdk_display_get_monitor_at_window(display, gdk_window));
}

std::optional<MonitorInfo> Shell::monitor_at_pointer() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* device = display != nullptr ? pointer_device(display) : nullptr;
  if (device == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  // The position is already in GDK's logical coordinates, so it is passed on unscaled.
  return describe(display, gdk_display_get_monitor_at_point(display, x, y));
}

std::optional<MonitorInfo> Shell::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one then stands in. With no monitors at all
  // the pointer stays null and describe answers nullopt.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return describe(display, monitor);
}

std::optional<PhysicalPoint> Shell::pointer() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* device = display != nullptr ? pointer_device(display) : nullptr;
  if (device == nullptr) return std::nullopt;
  int x = 0;
  int y = 0;
  gdk_device_get_position(device, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  // Scaled by the monitor under the pointer: x 500 at scale 2 gives 1000.
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPoint{x * scale, y * scale};
}

}  // namespace tarno::shell
