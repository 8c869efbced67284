// The windows: each a GTK window holding a web view, and what happens to them.
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/shell_impl.h"
#include "shell/x11_window.h"

namespace tarno::shell {

Shell::Impl* Shell::Impl::impl_of(Window* window) {
  return static_cast<Impl*>(g_object_get_data(G_OBJECT(window->window), "tarno-impl"));
}

bool Shell::Impl::notify(Window* window, WindowEvent event) {
  Impl* impl = impl_of(window);
  if (impl == nullptr || !impl->event_handler) return true;
  return impl->event_handler(window->config.label, event);
}

// Windows live as long as the application: a close that goes ahead only hides, so the shell
// never holds a destroyed window.
gboolean Shell::Impl::on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
  if (notify(static_cast<Window*>(data), WindowEvent::CloseRequested)) gtk_widget_hide(widget);
  return TRUE;
}

gboolean Shell::Impl::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  notify(static_cast<Window*>(data), WindowEvent::Resized);
  return FALSE;
}

gboolean Shell::Impl::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  notify(window, WindowEvent::Resized);
  return FALSE;
}

gboolean Shell::Impl::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(static_cast<Window*>(data), WindowEvent::FocusGained);
  return FALSE;
}

gboolean Shell::Impl::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  // Keys held for the page were meant for a window the user has since left.
  static_cast<Window*>(data)->held_keys.clear();
  notify(static_cast<Window*>(data), WindowEvent::FocusLost);
  return FALSE;
}

gboolean Shell::Impl::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  Window* window = static_cast<Window*>(data);
  if (!window->config.keys_wait_for_page || window->deliveries.ready()) return FALSE;
  // A page that never says it is ready holds no more than this; later keys are dropped.
  if (window->held_keys.size() < kMaxHeldKeys) {
    window->held_keys.emplace_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)),
                                   &gdk_event_free);
  }
  return TRUE;
}

Shell::Shell(MainThread& main_thread, std::string platform_name)
    : impl_(std::make_unique<Impl>(main_thread, std::move(platform_name))) {
  impl_->owner = this;
  impl_->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(impl_->context, kPageScheme, &Impl::on_scheme_request,
                                         impl_.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl_->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  // The pages come from memory and never from the network: the smallest caches do.
  webkit_web_context_set_cache_model(impl_->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  g_signal_connect(impl_->context, "download-started", G_CALLBACK(&Impl::on_download_started),
                   impl_.get());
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

void Shell::set_content_policy(ContentPolicy policy) {
  impl_->content_policy = std::move(policy);
}

void Shell::set_access_list(AccessList access) {
  impl_->access = std::move(access);
}

void Shell::set_start_links(std::vector<std::string> links) {
  impl_->start_links = std::move(links);
}

void Shell::set_start_settings(std::string json_object) {
  impl_->start_settings = std::move(json_object);
}

void Shell::set_url_opener(UrlOpener opener) {
  impl_->opener = std::move(opener);
}

void Shell::set_updater(UpdaterPlugin updater) {
  impl_->updater = std::move(updater);
}

void Shell::set_hardware_acceleration(bool enabled) {
  impl_->hardware_acceleration = enabled;
}

void Shell::create_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->config = config;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string facts =
      "window.__TARNO_SHELL__ = Object.freeze({platform: " + js_string(impl_->platform_name) +
      ", label: " + js_string(config.label) + ", messageKey: " + js_string(impl_->message_key) +
      (impl_->start_settings.empty() ? "" : ", settings: " + impl_->start_settings) + "});";
  WebKitUserScript* script =
      webkit_user_script_new(facts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  Impl::listen_for_messages(content, {impl_.get(), window.get()});
  impl_->injected_script_hashes.push_back(script_hash_source(facts));

  // Views related to the first one share its web process: one process for every window instead
  // of one each, each view keeping its own content manager with its window's facts. WebKitGTK 2.50
  // loads and draws nothing in a shown related view whose drawing is not accelerated, so without
  // the GPU every window has a process of its own, made when its page first loads.
  const bool related = impl_->first_view != nullptr && impl_->hardware_acceleration;
  const gboolean automated =
      !impl_->automation_label.empty() && impl_->automation_label == config.label;
  window->view =
      related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                             impl_->first_view, "user-content-manager", content,
                                             "is-controlled-by-automation", automated, nullptr))
              : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context,
                                             "user-content-manager", content,
                                             "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  if (!impl_->first_view) impl_->first_view = window->view;
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Drawing through the GPU costs the web process about 100 MB once a window is shown, and
  // seconds before its first frame where the GPU is emulated; the pages need none of it.
  webkit_settings_set_hardware_acceleration_policy(
      settings, impl_->hardware_acceleration ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                             : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, config.width, config.height);
  gtk_window_set_decorated(gtk_window, config.decorated);
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_focus_on_map(gtk_window, config.takes_focus);
  gtk_window_set_accept_focus(gtk_window, config.focusable);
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
  // Before the window hands them to the web view, whose page may not be listening yet.
  g_signal_connect(window->window, "key-press-event", G_CALLBACK(&Impl::on_key), window.get());
  g_signal_connect(window->window, "key-release-event", G_CALLBACK(&Impl::on_key), window.get());
  // Before the web view sees them: caption presses belong to the window, not the page.
  gtk_widget_add_events(GTK_WIDGET(window->view), GDK_POINTER_MOTION_MASK);
  g_signal_connect(window->view, "button-press-event", G_CALLBACK(&Impl::on_button_press),
                   window.get());
  g_signal_connect(window->view, "motion-notify-event", G_CALLBACK(&Impl::on_motion), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&Impl::on_load_changed), impl_.get());
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), nullptr);
  g_signal_connect(window->view, "permission-request", G_CALLBACK(&Impl::on_permission_request),
                   nullptr);
  g_signal_connect(window->view, "run-file-chooser", G_CALLBACK(&Impl::on_run_file_chooser),
                   impl_.get());
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  // A window that takes no file drops does not offer itself as a drop target at all.
  if (!config.file_drops) gtk_drag_dest_unset(GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));

  Window& added = *impl_->windows.emplace(config.label, std::move(window)).first->second;
  if (config.file_drops && config.forwards_file_drops) impl_->forward_file_drops(added);
  if (config.visible) gtk_widget_show(added.window);
  if (config.load_at_start || config.visible) impl_->load_page(added);
}

void Shell::Impl::load_page(Window& window) {
  if (window.page_requested) return;
  window.page_requested = true;
  const std::string uri = std::string(kPageOrigin) + "/" + window.config.page;
  webkit_web_view_load_uri(window.view, uri.c_str());
}

std::optional<std::pair<int, int>> Shell::inner_size(std::string_view label) const {
  Window* w = impl_->find(label);
  if (!w) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return std::make_pair(width, height);
}

bool Shell::release_memory(std::string_view label) {
  if (!impl_->find(label)) return false;
  // The windows share one web process, so this reaches what all of them hold in the caches; the
  // pages fill them again from memory as they draw.
  webkit_web_context_clear_cache(impl_->context);
  return true;
}

bool Shell::load_page(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  impl_->load_page(*w);
  return true;
}

bool Shell::show(std::string_view label) {
  Window* w = impl_->find(label);
  if (!w) return false;
  impl_->load_page(*w);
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

bool Shell::exists(std::string_view label) const {
  return impl_->find(label) != nullptr;
}

bool Shell::is_visible(std::string_view label) const {
  Window* w = impl_->find(label);
  return w && gtk_widget_get_visible(w->window);
}

void Shell::run() {
  gtk_main();
}
void Shell::quit() {
  gtk_main_quit();
}

}  // namespace tarno::shell
