// Files dragged onto a page from the desktop. A page's own drag and drop events carry no paths,
// so the shell watches the web view's drop-target signals and tells the page of each drag as
// "tarno://file-drop" {type: enter, over, leave or drop; paths; x, y in device pixels}. The web
// view keeps handling the drag itself: the page still gets its own events, and may refuse them.
#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"

namespace tarno::shell {

namespace {

constexpr std::string_view kFileDropEvent = "tarno://file-drop";

bool from_this_application(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) != nullptr;
}

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next) {
    if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
  }
  return false;
}

std::string file_drop_payload(std::string_view type, const std::vector<std::string>& paths, int x,
                              int y) {
  nlohmann::json payload = {{"type", type}, {"paths", paths}, {"x", x}, {"y", y}};
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> paths_of_uris(gchar** uris) {
  std::vector<std::string> paths;
  for (gchar** it = uris; it && *it; ++it) {
    // Only local files have a path; other addresses are not the page's to send.
    if (gchar* path = g_filename_from_uri(*it, nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

}  // namespace

void Shell::Impl::tell_file_drop(Window& window, std::string_view type, int x, int y) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window.view));
  owner->emit_to(window.config.label, kFileDropEvent,
                 file_drop_payload(type, window.drop_paths, x * scale, y * scale));
}

gboolean Shell::Impl::on_drop_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                                     gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (from_this_application(context) || !offers_uri_list(context)) return FALSE;
  const bool entered = window->drop_context != context;
  if (entered) {
    window->drop_context = context;
    window->drop_paths.clear();
  }
  impl_of(window)->tell_file_drop(*window, entered ? "enter" : "over", x, y);
  // The web view goes on to handle the motion itself.
  return FALSE;
}

void Shell::Impl::on_drop_data(GtkWidget*, GdkDragContext* context, gint, gint,
                               GtkSelectionData* selection, guint, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (context != window->drop_context || !selection) return;
  if (gtk_selection_data_get_length(selection) < 0) return;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    window->drop_paths = paths_of_uris(uris);
    g_strfreev(uris);
  }
}

void Shell::Impl::on_drop_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (context != window->drop_context) return;
  window->drop_leave_pending = true;
  // GTK leaves a widget also right before a drop on it: the leave is told only when no drop
  // follows in the same turn of the loop.
  g_idle_add(
      [](gpointer user) -> gboolean {
        auto* w = static_cast<Window*>(user);
        if (w->drop_leave_pending) {
          w->drop_leave_pending = false;
          impl_of(w)->tell_file_drop(*w, "leave", 0, 0);
          w->drop_context = nullptr;
          w->drop_paths.clear();
        }
        return G_SOURCE_REMOVE;
      },
      window);
}

gboolean Shell::Impl::on_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint,
                              gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (context != window->drop_context) return FALSE;
  window->drop_leave_pending = false;
  impl_of(window)->tell_file_drop(*window, "drop", x, y);
  window->drop_context = nullptr;
  window->drop_paths.clear();
  return FALSE;
}

void Shell::Impl::forward_file_drops(Window& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  g_signal_connect(view, "drag-motion", G_CALLBACK(&Impl::on_drop_motion), &window);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&Impl::on_drop_data), &window);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&Impl::on_drop_leave), &window);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&Impl::on_drop), &window);
}

}  // namespace tarno::shell
