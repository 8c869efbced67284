// GTK and WebKitGTK side of the shell.
#include "shell/shell.h"

#include <deque>
#include <mutex>
#include <random>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "bridge/catalogue.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "lib/caption.h"
#include "lib/diagnostic_log.h"
#include "shell/assets.h"
#include "shell/gtk_main_thread.h"
#include "shell/x11_window.h"

namespace tarno::shell {
namespace {

constexpr std::string_view kIpcPrefix = "/__ipc/";
constexpr std::string_view kPageOrigin = "tarno-app://localhost";
constexpr std::size_t kMaxBody = 512u * 1024u * 1024u;
// Deliveries held for a page that never says it is ready stop growing here; the oldest go first.
constexpr std::size_t kMaxQueued = 4096;

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      const int hi = hex(in[i + 1]);
      const int lo = hex(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::vector<std::uint8_t> read_stream(GInputStream* stream, bool& too_large) {
  std::vector<std::uint8_t> out;
  too_large = false;
  if (stream == nullptr) return out;
  std::uint8_t buf[65536];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    if (out.size() + static_cast<std::size_t>(n) > kMaxBody) {
      too_large = true;
      break;
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            GBytes* bytes) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // Once headers are set they replace the content type given above, so it is repeated here;
  // without it a page cannot tell raw bytes from JSON.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin.data());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Hands `data` to a GBytes without copying it.
template <typename Container>
GBytes* owned_bytes(Container data) {
  auto* owned = new Container(std::move(data));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Container*>(p); }, owned);
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
  finish(request, status, "text/plain; charset=utf-8", g_bytes_new(text.data(), text.size()));
}

// 128 random bits as hex.
std::string random_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = device();
    for (int shift = 0; shift < 32; shift += 4) key += kHex[(word >> shift) & 0xf];
  }
  return key;
}

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

struct Shell::Window {
  struct Delivery {
    std::string script;
    std::uint64_t page = 0;  // 0: any page load
  };
  WindowConfig config;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ready = false;
  std::uint64_t page = 0;       // counts page loads; channels belong to one
  std::deque<Delivery> queued;  // waiting for the page to say it is ready
  bool warned_full = false;
  bool minimized = false;
  bool edge_cursor = false;
};

struct Shell::Impl {
  Impl(MainThread& main, std::string platform)
      : main_thread(main), platform_name(std::move(platform)), message_key(random_key()) {}
  MainThread& main_thread;
  std::string platform_name;
  // Script messages reach every frame of a page, fetch to our scheme only our own origin; the
  // key, told to the top frame alone, keeps a frame of another origin from calling commands.
  std::string message_key;
  WebKitWebContext* context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  Dispatcher dispatcher;
  WindowEventHandler event_handler;
  Shell* owner = nullptr;
  std::map<std::string, Asset, std::less<>> extra_assets;
  // The current page load of each window, readable from any thread for channel sends.
  std::mutex pages_lock;
  std::map<std::string, std::uint64_t, std::less<>> pages;

  Window* find(std::string_view label) {
    const auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  Window* find(WebKitWebView* view) {
    for (auto& [_, w] : windows) {
      if (w->view == view) return w.get();
    }
    return nullptr;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    static_cast<Impl*>(data)->handle_request(request);
  }

  void handle_request(WebKitURISchemeRequest* request) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.rfind(kIpcPrefix, 0) == 0) {
      handle_ipc(request, percent_decode(std::string_view(path).substr(kIpcPrefix.size())));
      return;
    }
    if (const auto extra = extra_assets.find(path); extra != extra_assets.end()) {
      const Asset& a = extra->second;
      finish(request, 200, a.mime, g_bytes_new(a.bytes.data(), a.bytes.size()));
      return;
    }
    const auto asset = load_asset(path);
    if (!asset) {
      finish_text(request, 404, "Not found: " + path);
      return;
    }
    finish(request, 200, asset->mime, g_bytes_new(asset->bytes.data(), asset->bytes.size()));
  }

  void handle_ipc(WebKitURISchemeRequest* request, std::string name) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* window = view ? find(view) : nullptr;
    const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
    // Only our own pages, loaded from our own scheme, may call commands.
    if (window == nullptr || page_uri == nullptr ||
        std::string_view(page_uri).rfind(std::string(kPageOrigin) + "/", 0) != 0) {
      finish_text(request, 403, "Commands are only served to Tarno's own pages.");
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::string_view(method) != "POST") {
      finish_text(request, 405, "Commands are called with POST.");
      return;
    }
    CommandCall call{name,        JsonBody{}, {}, window->config.label, Responder([](CallReply) {}),
                     window->page};
    bool raw = false;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* key = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &key, &value)) {
        std::string lower(key);
        for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (lower == "content-type") {
          raw = std::string_view(value).rfind("application/octet-stream", 0) == 0;
        } else if (lower.rfind("tarno-", 0) == 0) {
          call.headers[lower] = value;
        }
      }
    }
    bool too_large = false;
    GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
    auto body = read_stream(body_stream, too_large);
    if (body_stream) g_object_unref(body_stream);
    if (too_large) {
      finish_text(request, 413, "That request is too large.");
      return;
    }
    if (raw) {
      call.body = RawBody{std::move(body)};
    } else {
      call.body = JsonBody{std::string(body.begin(), body.end())};
    }
    g_object_ref(request);
    // Answers may come from any thread, also while the application shuts down, so they go
    // straight to the default main loop rather than through an object that may be gone.
    call.responder = Responder([request](CallReply reply) {
      auto answer = [request, reply = std::move(reply)]() mutable {
        if (auto* json = std::get_if<JsonReply>(&reply)) {
          finish(request, 200, "application/json", owned_bytes(std::move(json->text)));
        } else if (auto* bytes = std::get_if<BytesReply>(&reply)) {
          finish(request, 200, "application/octet-stream", owned_bytes(std::move(bytes->bytes)));
        } else {
          finish_text(request, 400, std::get<ErrorReply>(reply).message);
        }
        g_object_unref(request);
      };
      // A sync command answers inside this very request on the main loop: finish it now rather
      // than a loop turn later.
      if (g_main_context_is_owner(g_main_context_default())) return answer();
      post_to_main_loop(std::move(answer));
    });
    route(*window, call);
  }

  // The framework's own calls, then the application's commands.
  void route(Window& window, CommandCall& call) {
    if (call.name == "__bridge_ready") {
      mark_ready(window);
      call.responder.respond(JsonReply{"null"});
      return;
    }
    if (call.name == "__emit") {
      call.responder.respond(bridge::relay_page_event(*owner, call));
      return;
    }
    if (call.name.rfind("__window_", 0) == 0) {
      call.responder.respond(window_operation(window, call.name));
      return;
    }
    if (!dispatcher || !dispatcher(call)) {
      call.responder.respond(ErrorReply{command_not_found(call.name)});
    }
  }

  // A JSON call by script message: "<key>\n<command>\n<argument object>". The reply is a string,
  // "=" and the JSON answer or "!" and the error sentence. It skips what fetch costs a scheme
  // request (a request object, headers, body and response streams); raw bodies and request headers
  // stay on fetch.
  struct MessageTarget {
    Impl* impl;
    Window* window;
  };

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    const auto* target = static_cast<MessageTarget*>(data);
    target->impl->handle_message(*target->window, value, reply);
    return TRUE;
  }

  void handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    const char* page_uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
    if (page_uri == nullptr ||
        std::string_view(page_uri).rfind(std::string(kPageOrigin) + "/", 0) != 0) {
      webkit_script_message_reply_return_error_message(
          reply, "Commands are only served to Tarno's own pages.");
      return;
    }
    std::string text;
    if (jsc_value_is_string(value)) {
      char* chars = jsc_value_to_string(value);
      text = chars;
      g_free(chars);
    }
    if (text.size() <= message_key.size() ||
        text.compare(0, message_key.size(), message_key) != 0 || text[message_key.size()] != '\n') {
      webkit_script_message_reply_return_error_message(
          reply, "Commands are only served to Tarno's own pages.");
      return;
    }
    text.erase(0, message_key.size() + 1);
    const std::size_t split = text.find('\n');
    const std::string name = text.substr(0, split);
    // A script message carries text only: a command that answers bytes is called by fetch.
    if (const auto* info = bridge::find_command(name);
        info && info->reply == bridge::Reply::Bytes) {
      webkit_script_message_reply_return_error_message(
          reply, (name + " answers bytes and is called by fetch.").c_str());
      return;
    }
    CommandCall call{
        text.substr(0, split),
        JsonBody{split == std::string::npos ? std::string("{}") : text.substr(split + 1)},
        {},
        window.config.label,
        Responder([](CallReply) {}),
        window.page};
    webkit_script_message_reply_ref(reply);
    // The answer's value is made in the message's own context and copied to the page from there.
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    call.responder = Responder([reply, context](CallReply answer) {
      auto send = [reply, context, answer = std::move(answer)]() mutable {
        send_message_reply(reply, context, std::move(answer));
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
      };
      if (g_main_context_is_owner(g_main_context_default())) return send();
      post_to_main_loop(std::move(send));
    });
    route(window, call);
  }

  static void send_message_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                                 CallReply answer) {
    JSCValue* value = nullptr;
    if (auto* json = std::get_if<JsonReply>(&answer)) {
      value = jsc_value_new_string(context, ("=" + json->text).c_str());
    } else if (std::holds_alternative<BytesReply>(answer)) {
      value = jsc_value_new_string(context, "!That answer is bytes, which only fetch carries.");
    } else {
      value = jsc_value_new_string(context, ("!" + std::get<ErrorReply>(answer).message).c_str());
    }
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }

  // The framework's window operations a page may ask for its own window: what a title bar drawn
  // by the page needs on Linux, where the window manager draws no caption for it.
  CallReply window_operation(Window& window, const std::string& name) {
    GtkWindow* gtk_window = GTK_WINDOW(window.window);
    if (name == "__window_start_drag") {
      GdkDisplay* display = gtk_widget_get_display(window.window);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(gtk_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
      return JsonReply{"null"};
    }
    if (name == "__window_minimize") {
      gtk_window_iconify(gtk_window);
      return JsonReply{"null"};
    }
    if (name == "__window_toggle_maximize") {
      toggle_maximized(gtk_window);
      return JsonReply{"null"};
    }
    if (name == "__window_is_maximized") {
      return JsonReply{gtk_window_is_maximized(gtk_window) ? "true" : "false"};
    }
    if (name == "__window_close") {
      // The same road as the window manager's close: the main window only hides.
      if (notify(&window, WindowEvent::CloseRequested)) gtk_widget_hide(window.window);
      return JsonReply{"null"};
    }
    return ErrorReply{command_not_found(name)};
  }

  void mark_ready(Window& window) {
    window.ready = true;
    while (!window.queued.empty()) {
      const Window::Delivery next = std::move(window.queued.front());
      window.queued.pop_front();
      if (next.page == 0 || next.page == window.page) run_script(window, next.script);
    }
  }

  // Runs the script now when the page is ready, else holds it until the page says so.
  void deliver_now_or_queue(Window& window, std::string script, std::uint64_t page) {
    if (page != 0 && page != window.page) return;  // that page is gone
    if (window.ready) {
      run_script(window, script);
      return;
    }
    if (window.queued.size() >= kMaxQueued) {
      window.queued.pop_front();
      if (!window.warned_full) {
        window.warned_full = true;
        log_diagnostic("shell", "page " + window.config.label +
                                    " is not ready; dropping its oldest held events");
      }
    }
    window.queued.push_back({std::move(script), page});
  }

  void page_started(Window& window) {
    window.ready = false;
    window.warned_full = false;
    ++window.page;
    std::lock_guard guard(pages_lock);
    pages[window.config.label] = window.page;
  }

  static void run_script(Window& window, const std::string& script) {
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A reload brings a new page that has not installed its listeners yet, and whose channels
    // are new ones.
    if (event != WEBKIT_LOAD_STARTED) return;
    Impl* impl = static_cast<Impl*>(data);
    if (Window* window = impl->find(view)) impl->page_started(*window);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    // The windows only ever show our own pages; anything else is refused here.
    if (uri && std::string_view(uri).rfind(std::string(kPageOrigin) + "/", 0) == 0 &&
        type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      return FALSE;
    }
    log_diagnostic("shell", std::string("blocked navigation to ") + (uri ? uri : "(none)"));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static Impl* impl_of(Window* window) {
    return static_cast<Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-impl"));
  }

  static bool notify(Window* window, WindowEvent event) {
    Impl* impl = impl_of(window);
    if (impl == nullptr || !impl->event_handler) return true;
    return impl->event_handler(window->config.label, event);
  }

  // Windows live as long as the application: a close that goes ahead only hides, so the shell
  // never holds a destroyed window.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    if (notify(static_cast<Window*>(data), WindowEvent::CloseRequested)) gtk_widget_hide(widget);
    return TRUE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    notify(static_cast<Window*>(data), WindowEvent::Resized);
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    notify(window, WindowEvent::Resized);
    return FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    notify(static_cast<Window*>(data), WindowEvent::FocusGained);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    notify(static_cast<Window*>(data), WindowEvent::FocusLost);
    return FALSE;
  }

  // The frameless main window: presses inside the page's caption regions act as the window
  // manager's caption would, and a thin border resizes.
  static constexpr int kResizeBorder = 6;  // physical pixels

  static std::optional<GdkWindowEdge> edge_at(Window* window, double x, double y) {
    // Only the main window trades its system frame for a page-drawn one; the strip and the
    // heads-up display are never resized by hand.
    if (window->config.label != "main" || window->config.decorated || !window->config.resizable) {
      return std::nullopt;
    }
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    if (gtk_window_is_maximized(gtk_window)) return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(window->window);
    const double border = static_cast<double>(kResizeBorder) / scale;
    const int width = gtk_widget_get_allocated_width(GTK_WIDGET(window->view));
    const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window->view));
    const bool left = x < border, right = x >= width - border;
    const bool top = y < border, bottom = y >= height - border;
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

  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    GtkWindow* gtk_window = GTK_WINDOW(window->window);
    const auto button = static_cast<gint>(event->button);
    const auto root_x = static_cast<gint>(event->x_root);
    const auto root_y = static_cast<gint>(event->y_root);
    if (const auto edge = edge_at(window, event->x, event->y)) {
      if (event->type == GDK_BUTTON_PRESS) {
        gtk_window_begin_resize_drag(gtk_window, *edge, button, root_x, root_y, event->time);
      }
      return TRUE;
    }
    const int scale = gtk_widget_get_scale_factor(window->window);
    const auto hit =
        caption_hit_test(window->config.label, static_cast<std::int32_t>(event->x * scale),
                         static_cast<std::int32_t>(event->y * scale));
    switch (hit) {
      case CaptionHit::None:
        return FALSE;
      case CaptionHit::Caption:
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
        if (event->type == GDK_BUTTON_PRESS) toggle_maximized(gtk_window);
        return TRUE;
      case CaptionHit::Close:
        if (event->type == GDK_BUTTON_PRESS && notify(window, WindowEvent::CloseRequested)) {
          gtk_widget_hide(window->window);
        }
        return TRUE;
    }
    return FALSE;
  }

  static void toggle_maximized(GtkWindow* gtk_window) {
    if (gtk_window_is_maximized(gtk_window)) {
      gtk_window_unmaximize(gtk_window);
    } else {
      gtk_window_maximize(gtk_window);
    }
  }

  static gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    if (window->config.decorated) return FALSE;
    static const char* const kCursors[] = {"nw-resize", "n-resize",  "ne-resize", "w-resize",
                                           "e-resize",  "sw-resize", "s-resize",  "se-resize"};
    GdkWindow* gdk_window = gtk_widget_get_window(window->window);
    const auto edge = edge_at(window, event->x, event->y);
    if (!edge) {
      if (window->edge_cursor) {
        gdk_window_set_cursor(gdk_window, nullptr);
        window->edge_cursor = false;
      }
      return FALSE;
    }
    GdkCursor* cursor =
        gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), kCursors[*edge]);
    gdk_window_set_cursor(gdk_window, cursor);
    if (cursor) g_object_unref(cursor);
    window->edge_cursor = true;
    return TRUE;
  }
};

Shell::Shell(MainThread& main_thread, std::string platform_name)
    : impl_(std::make_unique<Impl>(main_thread, std::move(platform_name))) {
  impl_->owner = this;
  impl_->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl_->context, kPageScheme, &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

Shell::~Shell() {
  for (auto& [_, w] : impl_->windows) {
    if (w->window) gtk_widget_destroy(w->window);
  }
  if (impl_->context) g_object_unref(impl_->context);
}

void Shell::set_dispatcher(Dispatcher dispatcher) {
  impl_->dispatcher = std::move(dispatcher);
}
void Shell::serve_extra_asset(std::string path, std::string mime, std::string content) {
  impl_->extra_assets.insert_or_assign(
      std::move(path),
      Asset{std::move(mime), std::vector<unsigned char>(content.begin(), content.end())});
}

void Shell::set_window_event_handler(WindowEventHandler handler) {
  impl_->event_handler = std::move(handler);
}

void Shell::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->config = config;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string facts =
      "window.__TARNO_SHELL__ = Object.freeze({platform: " + js_string(impl_->platform_name) +
      ", label: " + js_string(config.label) + ", messageKey: " + js_string(impl_->message_key) +
      "});";
  WebKitUserScript* script =
      webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarno", nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::tarno", G_CALLBACK(&Impl::on_script_message),
      new Impl::MessageTarget{impl_.get(), window.get()},
      [](gpointer p, GClosure*) { delete static_cast<Impl::MessageTarget*>(p); }, GConnectFlags{});

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  gtk_window_set_decorated(gtk_window, config.decorated);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_focus_on_map(gtk_window, config.takes_focus);
  if (config.centred) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.min_width > 0 && config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.transparent) {
    // A transparent page needs an RGBA visual; without a compositor it stays opaque.
    GdkScreen* screen = gtk_widget_get_screen(window->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(window->window, visual);
      gtk_widget_set_app_paintable(window->window, TRUE);
    }
  }
  gtk_widget_set_name(window->window, config.label.c_str());
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  g_object_set_data(G_OBJECT(window->window), "tarno-impl", impl_.get());
  g_signal_connect(window->window, "delete-event", G_CALLBACK(&Impl::on_delete), window.get());
  g_signal_connect(window->window, "configure-event", G_CALLBACK(&Impl::on_configure),
                   window.get());
  g_signal_connect(window->window, "window-state-event", G_CALLBACK(&Impl::on_window_state),
                   window.get());
  g_signal_connect(window->window, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), window.get());
  g_signal_connect(window->window, "focus-out-event", G_CALLBACK(&Impl::on_focus_out),
                   window.get());
  // Before the web view sees them: caption presses belong to the window, not the page.
  gtk_widget_add_events(GTK_WIDGET(window->view), GDK_POINTER_MOTION_MASK);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&Impl::on_button_press),
                   window.get());
  g_signal_connect(window->view, "motion-notify-event", G_CALLBACK(&Impl::on_motion), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl_.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), nullptr);
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  gtk_widget_show(GTK_WIDGET(window->view));

  const std::string uri = std::string(kPageOrigin) + "/" + config.page;
  Window& added = *impl_->windows.emplace(config.label, std::move(window)).first->second;
  webkit_web_view_load_uri(added.view, uri.c_str());
  if (config.visible) gtk_widget_show(added.window);
}

bool Shell::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  if (w->config.takes_focus) gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

bool Shell::is_minimized(std::string_view label) const {
  Window* w = impl_->find(label);
  return w && w->minimized;
}

bool Shell::unminimize(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return true;
}

bool Shell::set_decorated(std::string_view label, bool decorated) {
  Window* w = impl_->find(label);
  if (!w) return false;
  w->config.decorated = decorated;
  gtk_window_set_decorated(GTK_WINDOW(w->window), decorated);
  return gtk_window_get_decorated(GTK_WINDOW(w->window)) == decorated;
}

bool Shell::apply_icon(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  const auto icon = load_asset("/tarno-icon.png");
  if (!icon) return false;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, icon->bytes.data(), icon->bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    gtk_window_set_icon(GTK_WINDOW(w->window), pixbuf);
  } else {
    ok = false;
  }
  g_object_unref(loader);
  return ok;
}

bool Shell::set_dark_frame(std::string_view label, bool dark) {
  Window* w = impl_->find(label);
  if (!w) return false;
  // The nearest Linux equivalent of a dark frame: the theme variant the window manager reads.
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  return set_theme_variant(gdk_window, dark);
}

bool Shell::hide(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool Shell::is_visible(std::string_view label) const {
  Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

void Shell::deliver(std::string label, std::string script, std::uint64_t page) {
  impl_->main_thread.post(
      [this, label = std::move(label), script = std::move(script), page]() mutable {
        if (Window* w = impl_->find(label))
          impl_->deliver_now_or_queue(*w, std::move(script), page);
      });
}

namespace {

std::string event_script(std::string_view event, const std::string& payload_json) {
  return "window.__TARNO_BRIDGE__&&window.__TARNO_BRIDGE__.deliver(" + js_string(event) + "," +
         payload_json + ")";
}

// The platform refuses names outside the event alphabet; nothing is sent for them.
bool refuse_name(std::string_view event) {
  if (bridge::valid_event_name(event)) return false;
  log_diagnostic("shell", "refused to emit an event with an invalid name");
  return true;
}

}  // namespace

void Shell::emit_all(std::string_view event, std::string payload_json) {
  if (refuse_name(event)) return;
  impl_->main_thread.post([this, script = event_script(event, payload_json)] {
    for (auto& [label, w] : impl_->windows) impl_->deliver_now_or_queue(*w, script, 0);
  });
}

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  if (refuse_name(event)) return;
  deliver(std::string(label), event_script(event, payload_json));
}

bool Shell::channel_send(std::string_view label, const PageChannel& channel,
                         std::string message_json) {
  {
    std::lock_guard guard(impl_->pages_lock);
    const auto it = impl_->pages.find(label);
    if (it == impl_->pages.end() || it->second != channel.page) return false;
  }
  deliver(std::string(label),
          "window.__TARNO_BRIDGE__&&window.__TARNO_BRIDGE__.channel(" + std::to_string(channel.id) +
              "," + message_json + ")",
          channel.page);
  return true;
}

void Shell::run() {
  gtk_main();
}
void Shell::quit() {
  gtk_main_quit();
}

}  // namespace tarno::shell
