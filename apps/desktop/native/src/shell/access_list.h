// Which framework operations each window's page may call. The program's own commands are not on
// the list and are open to every window; an operation the calling window is not granted is refused
// with an error before it runs.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tarno::shell {

// Groups of framework operations, granted per window.
namespace operation {
inline constexpr std::string_view kAppFacts = "app";
inline constexpr std::string_view kEvents = "event";
inline constexpr std::string_view kImages = "image";
inline constexpr std::string_view kMenus = "menu";
inline constexpr std::string_view kPaths = "path";
inline constexpr std::string_view kResources = "resources";
inline constexpr std::string_view kTray = "tray";
inline constexpr std::string_view kWebviewFacts = "webview";
// Window facts, also toggling maximize.
inline constexpr std::string_view kWindowFacts = "window";
// Hiding the window, moving it by dragging, dragging a file or an image out of the page.
inline constexpr std::string_view kWindowHideAndDrag = "window.hide-drag";
// Closing, minimizing and toggling maximize.
inline constexpr std::string_view kWindowClose = "window.close-minimize";
inline constexpr std::string_view kDeepLink = "deep-link";
inline constexpr std::string_view kNotifications = "notification";
// Opening a URL with its default handler, revealing a file in its folder.
inline constexpr std::string_view kOpener = "opener";
inline constexpr std::string_view kRestart = "process.restart";
inline constexpr std::string_view kUpdater = "updater";
// Setting the window's size, position and resizability.
inline constexpr std::string_view kWindowGeometry = "window.geometry";
}  // namespace operation

class AccessList {
 public:
  AccessList() = default;
  explicit AccessList(std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants)
      : grants_(std::move(grants)) {}

  bool allows(std::string_view label, std::string_view operation) const {
    const auto it = grants_.find(label);
    return it != grants_.end() && it->second.contains(operation);
  }

 private:
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> grants_;
};

// The opener takes only these link schemes: "http://*", "https://*", "mailto:*" and "tel:*".
bool opener_allows(std::string_view url);

// Whether a page showing `page_uri` may read the clipboard through the web view's own clipboard
// (a picture pasted into the composer): only our own pages, never a page of another origin.
bool page_may_read_clipboard(std::string_view page_uri);

}  // namespace tarno::shell
