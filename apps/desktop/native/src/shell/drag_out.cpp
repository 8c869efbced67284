// The drag-out plug-in: the web view cannot drag a file of the disk out by itself, so the page
// cancels its own drag and asks for this one, a GTK drag from the window that offers the file as
// text/uri-list with the copy action, started from the button press the page's drag began with.
#include <nlohmann/json.hpp>

#include "shell/shell_impl.h"

namespace tarno::shell {

namespace {

// The drag picture's largest side.
constexpr int kDragIconSide = 96;

struct DragOut {
  explicit DragOut(Responder answer) : responder(std::move(answer)) {}
  Shell::Window* window = nullptr;
  std::string uri;
  Responder responder;
  std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> press{nullptr, gdk_event_free};
  gulong get_id = 0, end_id = 0, failed_id = 0;
};

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* drag = static_cast<DragOut*>(user);
  gchar* uris[] = {drag->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
}

// No animation of the picture sliding back: the card is still where it was.
gboolean on_drag_failed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
  return TRUE;
}

void on_drag_end(GtkWidget* widget, GdkDragContext*, gpointer user) {
  std::unique_ptr<DragOut> drag(static_cast<DragOut*>(user));
  g_signal_handler_disconnect(widget, drag->get_id);
  g_signal_handler_disconnect(widget, drag->end_id);
  g_signal_handler_disconnect(widget, drag->failed_id);
  drag->window->dragging_out = false;
  // The drag took the pointer while the button was down: the page still waits for its release.
  if (drag->press) {
    GdkEvent* release = gdk_event_copy(drag->press.get());
    release->type = GDK_BUTTON_RELEASE;
    GdkDevice* pointer = gdk_event_get_device(release);
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(drag->window->view));
    if (pointer && target) {
      gdk_window_get_device_position_double(target, pointer, &release->button.x, &release->button.y,
                                            nullptr);
    }
    release->button.time = gtk_get_current_event_time();
    gtk_widget_event(GTK_WIDGET(drag->window->view), release);
    gdk_event_free(release);
  }
  drag->responder.respond(JsonReply{"null"});
}

std::optional<std::string> text_at(const nlohmann::json& args, const char* key) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return std::nullopt;
  return args[key].get<std::string>();
}

}  // namespace

void Shell::Impl::start_drag_out(Window& window, CommandCall& call) {
  if (!allowed(window, operation::kWindowHideAndDrag)) {
    call.responder.respond(
        ErrorReply{"The " + window.config.label + " window may not call drag_start."});
    return;
  }
  const auto* body = std::get_if<JsonBody>(&call.body);
  const auto args = nlohmann::json::parse(body ? body->text : std::string(), nullptr, false);
  const auto icon = text_at(args, "icon");
  const bool items_ok = args.is_object() && args.contains("item") && args["item"].is_array() &&
                        args["item"].size() == 1 && args["item"][0].is_string();
  if (!items_ok || !icon) {
    call.responder.respond(ErrorReply{"drag_start needs one file in item and an icon"});
    return;
  }
  const std::string path = args["item"][0].get<std::string>();
  if (text_at(args, "mode").value_or("copy") != "copy") {
    call.responder.respond(ErrorReply{"Files are only dragged out as copies"});
    return;
  }
  if (window.dragging_out) {
    call.responder.respond(ErrorReply{"Another drag is still in progress"});
    return;
  }
  // Only a path made absolute by the core reaches here; the address is built as RFC 8089 asks.
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string message = "That file cannot be dragged: ";
    message += error ? error->message : "its name is not a path";
    g_clear_error(&error);
    call.responder.respond(ErrorReply{message});
    return;
  }
  GtkWidget* source = window.window;
  GdkWindow* view_window = gtk_widget_get_window(GTK_WIDGET(window.view));
  GdkDevice* pointer = window.last_press ? gdk_event_get_device(window.last_press.get()) : nullptr;
  GdkModifierType held = GdkModifierType(0);
  if (pointer && view_window) {
    gdk_window_get_device_position(view_window, pointer, nullptr, nullptr, &held);
  }
  if (!window.last_press || !(held & GDK_BUTTON1_MASK)) {
    g_free(uri);
    call.responder.respond(ErrorReply{"The mouse button was released before the drag began"});
    return;
  }

  auto drag = std::make_unique<DragOut>(call.responder);
  drag->window = &window;
  drag->uri = uri;
  g_free(uri);
  drag->press.reset(gdk_event_copy(window.last_press.get()));
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  DragOut* held_drag = drag.get();
  held_drag->get_id =
      g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), held_drag);
  held_drag->failed_id =
      g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), held_drag);
  held_drag->end_id = g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), held_drag);
  GdkDragContext* context = gtk_drag_begin_with_coordinates(
      source, targets, GDK_ACTION_COPY, GDK_BUTTON_PRIMARY, drag->press.get(), -1, -1);
  gtk_target_list_unref(targets);
  if (!context) {
    g_signal_handler_disconnect(source, held_drag->get_id);
    g_signal_handler_disconnect(source, held_drag->end_id);
    g_signal_handler_disconnect(source, held_drag->failed_id);
    drag->responder.respond(ErrorReply{"The drag could not start"});
    return;
  }
  window.dragging_out = true;
  // Owned by the drag now: freed when it ends.
  (void)drag.release();
  GdkPixbuf* picture =
      gdk_pixbuf_new_from_file_at_scale(icon->c_str(), kDragIconSide, kDragIconSide, TRUE, nullptr);
  if (picture) {
    gtk_drag_set_icon_pixbuf(context, picture, gdk_pixbuf_get_width(picture) / 2,
                             gdk_pixbuf_get_height(picture) / 2);
    g_object_unref(picture);
  } else {
    gtk_drag_set_icon_default(context);
  }
}

}  // namespace tarno::shell
