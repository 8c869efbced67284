// The page scheme: the embedded pages, command calls from them, and the window operations a
// page may ask for its own window. Only our own pages load, and only they may call commands.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell_impl.h"

namespace tarno::shell {
namespace {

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
            GBytes* bytes, const std::string& policy = {}) {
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
  if (!policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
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

}  // namespace

std::string js_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<Impl*>(data)->handle_request(request);
}

void Shell::Impl::handle_request(WebKitURISchemeRequest* request) {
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
  auto asset = serve_asset(path);
  if (!asset) {
    finish_text(request, 404, "Not found: " + path);
    return;
  }
  std::string policy;
  if (content_policy && is_page_type(asset->mime)) {
    policy = policy_header(*content_policy, injected_script_hashes);
  }
  finish(request, 200, asset->mime, owned_bytes(std::move(asset->bytes)), policy);
}

namespace {

// Whether the request comes from a frame of our own origin. WebKit names the origin only on a
// cross-origin request, which for a sandboxed frame inside our page is "null"; a request of our
// own origin carries none or ours.
bool from_our_origin(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  return origin == nullptr || std::string_view(origin) == kPageOrigin;
}

}  // namespace

void Shell::Impl::handle_ipc(WebKitURISchemeRequest* request, std::string name) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  Window* window = view ? find(view) : nullptr;
  const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  // Only our own pages, loaded from our own scheme, may call commands, and only from a frame of
  // our own origin: a sandboxed frame inside our page has none.
  if (window == nullptr || page_uri == nullptr ||
      std::string_view(page_uri).rfind(std::string(kPageOrigin) + "/", 0) != 0 ||
      !from_our_origin(request)) {
    finish_text(request, 403, "Commands are only served to Tarno's own pages.");
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_text(request, 405, "Commands are called with POST.");
    return;
  }
  CommandCall call{name,
                   JsonBody{},
                   {},
                   window->config.label,
                   Responder([](CallReply) {}),
                   window->deliveries.page()};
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

void Shell::Impl::route(Window& window, CommandCall& call) {
  if (call.name == "__bridge_ready") {
    // The count of held deliveries now on their way: the reply may reach the page before the
    // scripts run, and a page that acts on its readiness waits for them first.
    call.responder.respond(JsonReply{std::to_string(mark_ready(window))});
    return;
  }
  if (call.name == "__emit") {
    call.responder.respond(bridge::relay_page_event(*owner, call));
    return;
  }
  if (call.name == "__drag_start") {
    start_drag_out(window, call);
    return;
  }
  if (call.name == "__updater_check") {
    // The check reads the network for up to its time limit: it answers from a thread of its own.
    if (!allowed(window, operation::kUpdater)) {
      call.responder.respond(
          ErrorReply{"The " + window.config.label + " window may not call updater_check."});
    } else if (!updater.check) {
      call.responder.respond(ErrorReply{"This build has no update feed."});
    } else {
      updater.check(call.responder);
    }
    return;
  }
  if (call.name.rfind("__window_", 0) == 0 || call.name.rfind("__opener_", 0) == 0 ||
      call.name.rfind("__deep_link_", 0) == 0 || call.name == "__updater_has_feed") {
    call.responder.respond(window_operation(window, call));
    return;
  }
  if (!dispatcher || !dispatcher(call)) {
    call.responder.respond(ErrorReply{command_not_found(call.name)});
  }
}

namespace {

// The framework operation group each window operation belongs to, as the access list grants them.
std::string_view operation_group(std::string_view name) {
  namespace op = operation;
  if (name == "__window_start_drag" || name == "__window_hide") return op::kWindowHideAndDrag;
  if (name == "__window_close" || name == "__window_minimize") return op::kWindowClose;
  if (name == "__window_toggle_maximize" || name == "__window_is_maximized") {
    return op::kWindowFacts;
  }
  if (name == "__opener_open_url") return op::kOpener;
  if (name == "__deep_link_get_current") return op::kDeepLink;
  if (name == "__updater_has_feed") return op::kUpdater;
  if (name == "__window_set_size" || name == "__window_set_position" ||
      name == "__window_set_resizable") {
    return op::kWindowGeometry;
  }
  return {};
}

bool open_with_system(const std::string& url) {
  return g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr) != FALSE;
}

}  // namespace

// The framework's window operations a page may ask for its own window (what a title bar drawn by
// the page needs on Linux, where the window manager draws no caption for it), and the opener.
// Each is refused before it runs unless the access list grants it to the calling window.
CallReply Shell::Impl::window_operation(Window& window, const CommandCall& call) {
  const std::string& name = call.name;
  const std::string_view group = operation_group(name);
  if (group.empty()) return ErrorReply{command_not_found(name)};
  if (!allowed(window, group)) {
    return ErrorReply{"The " + window.config.label + " window may not call " + name.substr(2) +
                      "."};
  }
  if (name == "__deep_link_get_current") {
    // The links the process was started with; null when there were none.
    if (start_links.empty()) return JsonReply{"null"};
    return JsonReply{
        nlohmann::json(start_links).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  }
  if (name == "__updater_has_feed") {
    return JsonReply{updater.has_feed && updater.has_feed() ? "true" : "false"};
  }
  GtkWindow* gtk_window = GTK_WINDOW(window.window);
  if (name == "__window_start_drag") {
    GdkDisplay* display = gtk_widget_get_display(window.window);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(gtk_window, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    return JsonReply{"null"};
  }
  if (name == "__window_hide") {
    gtk_widget_hide(window.window);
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
  const auto* body = std::get_if<JsonBody>(&call.body);
  const auto args = nlohmann::json::parse(body ? body->text : std::string(), nullptr, false);
  const auto whole = [&args](const char* key) -> std::optional<int> {
    if (!args.is_object() || !args.contains(key) || !args[key].is_number_integer()) {
      return std::nullopt;
    }
    const auto value = args[key].get<std::int64_t>();
    if (value < -100000 || value > 100000) return std::nullopt;
    return static_cast<int>(value);
  };
  if (name == "__window_set_size") {
    const auto width = whole("width"), height = whole("height");
    if (!width || !height || *width <= 0 || *height <= 0) {
      return ErrorReply{"set_size needs a positive whole width and height"};
    }
    // A window the user may not resize keeps its default size: that is moved too.
    gtk_window_set_default_size(gtk_window, *width, *height);
    gtk_window_resize(gtk_window, *width, *height);
    return JsonReply{"null"};
  }
  if (name == "__window_set_position") {
    const auto x = whole("x"), y = whole("y");
    if (!x || !y) return ErrorReply{"set_position needs a whole x and y"};
    gtk_window_move(gtk_window, *x, *y);
    return JsonReply{"null"};
  }
  if (name == "__window_set_resizable") {
    if (!args.is_object() || !args.contains("resizable") || !args["resizable"].is_boolean()) {
      return ErrorReply{"set_resizable needs a boolean resizable"};
    }
    gtk_window_set_resizable(gtk_window, args["resizable"].get<bool>());
    return JsonReply{"null"};
  }
  // __opener_open_url {url}
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    return ErrorReply{"open_url needs a url"};
  }
  const std::string url = args["url"].get<std::string>();
  if (!opener_allows(url)) {
    return ErrorReply{"Only http, https, mailto and tel links can be opened."};
  }
  const bool opened = opener ? opener(url) : open_with_system(url);
  if (!opened) return ErrorReply{"The link could not be opened."};
  return JsonReply{"null"};
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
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
  // A file our own page made (an export, a text file) is saved, never shown in the window.
  if (uri && std::string_view(uri).rfind("blob:" + std::string(kPageOrigin) + "/", 0) == 0) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  log_diagnostic("shell", std::string("blocked navigation to ") + (uri ? uri : "(none)"));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Shell::Impl::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                            gpointer) {
  // A page's own clipboard read (the composer's "Paste image") asks first; our pages may, and
  // every other request keeps WebKit's default answer.
  if (!WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && page_may_read_clipboard(uri)) {
    webkit_permission_request_allow(request);
  } else {
    log_diagnostic("shell", std::string("refused a clipboard read from ") + (uri ? uri : "(none)"));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace tarno::shell
