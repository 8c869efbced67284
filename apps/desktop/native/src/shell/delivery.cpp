// Delivery of events and channel messages into the pages: scripts run in a window once its page
// has said it is ready, held until then, and dropped when the page they were for is gone.
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "shell/shell_impl.h"

namespace tarno::shell {

std::size_t Shell::Impl::mark_ready(Window& window) {
  const std::size_t ran = window.deliveries.mark_ready(
      [&window](const std::string& script) { run_script(window, script); });
  // After the held events: the page has heard that it has the keyboard before the keys come.
  auto keys = std::exchange(window.held_keys, {});
  if (!gtk_widget_get_visible(window.window)) return ran;
  for (const auto& key : keys) (void)gtk_widget_event(window.window, key.get());
  return ran;
}

void Shell::Impl::deliver_now_or_queue(Window& window, std::string script, std::uint64_t page) {
  window.deliveries.deliver(
      std::move(script), page,
      [&window](const std::string& ready_script) { run_script(window, ready_script); },
      [&window] {
        log_diagnostic("shell", "page " + window.config.label +
                                    " is not ready; dropping its oldest held events");
      });
}

void Shell::Impl::page_started(Window& window) {
  const std::uint64_t page = window.deliveries.page_started();
  std::lock_guard guard(pages_lock);
  pages[window.config.label] = page;
}

void Shell::Impl::run_script(Window& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A reload brings a new page that has not installed its listeners yet, and whose channels
  // are new ones.
  if (event != WEBKIT_LOAD_STARTED) return;
  Impl* impl = static_cast<Impl*>(data);
  if (Window* window = impl->find(view)) impl->page_started(*window);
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
    for (auto& [label, w] : impl_->windows) {
      // A page not loaded yet reads the current state when it starts; old news would only pile
      // up for it.
      if (w->page_requested) impl_->deliver_now_or_queue(*w, script, 0);
    }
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

}  // namespace tarno::shell
