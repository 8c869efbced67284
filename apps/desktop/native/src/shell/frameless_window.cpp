// The frameless main window: presses inside the page's caption regions act as the window
// manager's caption would, and a thin border resizes.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell_impl.h"
#include "windows/caption.h"

namespace tarno::shell {

// The frameless main window: presses inside the page's caption regions act as the window
// manager's caption would, and a thin border resizes.
constexpr int kResizeBorder = 6;  // physical pixels

// Takes a point in the view's logical pixels and names the edge or corner under it, or nothing
// where a resize is not on offer. Presses and cursor changes both ask here, so the cursor matches
// what a press would do.
std::optional<GdkWindowEdge> Shell::Impl::edge_at(Window* window, double x, double y) {
  // Only the main window trades its system frame for a page-drawn one; the strip and the
  // heads-up display are never resized by hand.
  if (window->config.label != "main" || window->config.decorated || !window->config.resizable) {
    return std::nullopt;
  }
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  if (gtk_window_is_maximized(gtk_window)) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(window->window);
  // The border is set in physical pixels while GTK's coordinates are logical: at scale 2 it is 3.0
  // wide, at scale 4 it is 1.5, which integer division would cut to 1.
  const double border = static_cast<double>(kResizeBorder) / scale;
  const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window->view));
  const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window->view));
  // In a view 800 wide at scale 1, x from 0 up to but not including 6 is left, and x from 794 is
  // right.
  const bool left = x < border, right = x >= width - border;
  const bool top = y < border, bottom = y >= height - border;
  // Corners come first because a corner point also lies on two sides: (2, 3) is both top and left,
  // and the single-side tests would make it plain north.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

// Returning TRUE keeps the press from the page; FALSE lets the web view handle it as usual.
gboolean Shell::Impl::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    // GTK owns `event` only for the length of this call, so a copy is kept; it replaces the
    // previous one.
    window->last_press.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  }
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  const auto button = static_cast<gint>(event->button);
  const auto root_x = static_cast<gint>(event->x_root);
  const auto root_y = static_cast<gint>(event->y_root);
  // Edges are tested before the caption, so the top few pixels of a title bar resize instead of
  // moving the window. A double press there is swallowed without starting anything.
  if (const auto edge = edge_at(window, event->x, event->y)) {
    if (event->type == GDK_BUTTON_PRESS) {
      gtk_window_begin_resize_drag(gtk_window, *edge, button, root_x, root_y, event->time);
    }
    return TRUE;
  }
  const int scale = gtk_widget_get_scale_factor(window->window);
  if (!window->caption) return FALSE;
  // The regions are held in device pixels: at scale 2 a press at x = 100.5 is tested as 201.
  const auto hit = hit_test(*window->caption, static_cast<std::int32_t>(event->x * scale),
                            static_cast<std::int32_t>(event->y * scale));
  switch (hit) {
    case CaptionHit::None:
      return FALSE;
    case CaptionHit::Caption:
      // GTK sends a double click as two plain presses and then this event, so the toggle comes on
      // top of the single-press handling.
      if (event->type == GDK_2BUTTON_PRESS) {
        toggle_maximized(gtk_window);
      } else if (event->type == GDK_BUTTON_PRESS) {
        gtk_window_begin_move_drag(gtk_window, button, root_x, root_y, event->time);
      }
      return TRUE;
    case CaptionHit::Minimize:
      if (event->type == GDK_BUTTON_PRESS) gtk_window_iconify(gtk_window);
      return TRUE;
    case CaptionHit::Maximize:
      // Only plain presses count; acting on the extra double-click event as well would toggle a
      // third time.
      if (event->type == GDK_BUTTON_PRESS) toggle_maximized(gtk_window);
      return TRUE;
    case CaptionHit::Close:
      // The window is hidden, not destroyed, and only when notify() returns true.
      if (event->type == GDK_BUTTON_PRESS && notify(window, WindowEvent::CloseRequested)) {
        gtk_widget_hide(window->window);
      }
      return TRUE;
  }
  return FALSE;
}

void Shell::Impl::toggle_maximized(GtkWindow* gtk_window) {
  if (gtk_window_is_maximized(gtk_window)) {
    gtk_window_unmaximize(gtk_window);
  } else {
    gtk_window_maximize(gtk_window);
  }
}

gboolean Shell::Impl::on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->config.decorated) return FALSE;
  // Indexed by the value of GdkWindowEdge, so the order must stay that of the enum: north-west is
  // 0, south-east is 7.
  static const char* const kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                         "e-resize",  "sw-resize", "s-resize",  "se-resize"};
  GdkWindow* gdk_window = gtk_widget_get_window(window->window);
  const auto edge = edge_at(window, event->x, event->y);
  if (!edge) {
    // Resets the cursor only on leaving an edge; doing so on every motion would wipe out the
    // cursor the page has chosen.
    if (window->edge_cursor) {
      gdk_window_set_cursor(gdk_window, nullptr);
      window->edge_cursor = false;
    }
    return FALSE;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), kCursors[*edge]);
  gdk_window_set_cursor(gdk_window, cursor);
  // The GDK window holds its own reference. The cursor is null when the theme has none by that
  // name, which leaves the default one showing.
  if (cursor) g_object_unref(cursor);
  window->edge_cursor = true;
  return TRUE;
}

// Replaces the earlier regions as a whole; false when no window has that label.
bool Shell::set_caption_regions(std::string_view label, const CaptionRegions& regions) {
  Window* w = impl_->find(label);
  if (!w) return false;
  w->caption = regions;
  return true;
}

// Empty both for an unknown label and for a window whose regions were never set.
std::optional<CaptionRegions> Shell::caption_regions(std::string_view label) const {
  Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  return w->caption;
}

}  // namespace tarno::shell
