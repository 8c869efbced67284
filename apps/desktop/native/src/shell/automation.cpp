// WebDriver automation of one window, for test builds: the session that WebKitWebDriver opens
// through the inspector server gets that window's web view as its browsing context.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <charconv>

#include "shell/shell.h"
#include "shell/shell_impl.h"

namespace tarno::shell {
namespace {

// "1.2.3" as three numbers; a part missing or not a number counts as 0.
std::array<guint64, 3> version_parts(std::string_view version) {
  std::array<guint64, 3> parts{};
  for (auto& part : parts) {
    const auto dot = version.find('.');
    const auto text = version.substr(0, dot);
    std::from_chars(text.data(), text.data() + text.size(), part);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

void Shell::allow_automation(std::string label, std::string name, std::string version) {
  impl_->automation_label = std::move(label);
  impl_->automation_name = std::move(name);
  impl_->automation_version = std::move(version);
  webkit_web_context_set_automation_allowed(impl_->context, TRUE);
  g_signal_connect(impl_->context, "automation-started", G_CALLBACK(&Impl::on_automation_started),
                   impl_.get());
}

void Shell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                        gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->automation_name.c_str());
  const auto [major, minor, micro] = version_parts(impl->automation_version);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_automation_view), impl);
}

// The driven window's own view, which the session does not own; none for a window that is gone.
WebKitWebView* Shell::Impl::on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Impl*>(data);
  Window* window = impl->find(impl->automation_label);
  if (window == nullptr) return nullptr;
  impl->owner->show(impl->automation_label);
  return window->view;
}

}  // namespace tarno::shell
