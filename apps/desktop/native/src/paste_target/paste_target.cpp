// Target tracking over the platform's window list.
#include "paste_target/paste_target.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string_view>

#include "bridge/handler.h"
#include "bridge/registry.h"

namespace tarno {

namespace {

// Class names of the Windows shell's own surfaces; kept so a window manager that copies them (or
// a compatibility layer) is skipped the same way.
constexpr std::array<std::string_view, 6> kShellClasses = {"Progman",
                                                           "WorkerW",
                                                           "Shell_TrayWnd",
                                                           "Shell_SecondaryTrayWnd",
                                                           "NotifyIconOverflowWindow",
                                                           "TopLevelWindowForOverflowXamlIsland"};

// Asks for the process id once and keeps it, because a window walk compares it with window after
// window.
std::uint32_t own_pid() {
  static const auto pid = static_cast<std::uint32_t>(getpid());
  return pid;
}

// Tells whether a paste could go to this window. A pid of 0 means the process is unknown, so the
// window is refused. The class names are compared last and must match exactly, including case.
bool is_application_window(const WindowFacts& f) {
  if (!f.visible || f.minimized || f.pid == 0 || f.pid == own_pid()) return false;
  if (f.tool || f.owned || f.cloaked || f.shell) return false;
  for (const auto name : kShellClasses) {
    if (f.class_name == name) return false;
  }
  return true;
}

// "/usr/bin/code" gives "code", and a path without a slash comes back unchanged. A path ending in
// a slash would leave an empty name, so the whole path is returned instead.
std::string last_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return path;
  const std::string leaf = path.substr(slash + 1);
  return leaf.empty() ? path : leaf;
}

std::string hex(NativeWindow window) {
  // Large enough for a 64-bit id: "0x", 16 digits and the closing zero take 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
  return text;
}

}  // namespace

// Goes from window to pid to executable path and gives up with none at the first step that yields
// nothing. A window of 0 is therefore a valid argument, and callers pass on the foreground window
// unchecked.
std::optional<std::string> window_process_path(Services& services, NativeWindow window) {
  if (services.foreground == nullptr || window == 0) return std::nullopt;
  const std::uint32_t pid = services.foreground->facts(window).pid;
  if (pid == 0) return std::nullopt;
  auto path = services.foreground->executable(pid);
  if (!path) return std::nullopt;
  return last_component(*path);
}

std::optional<std::string> window_process_path_foreground(Services& services) {
  if (services.foreground == nullptr) return std::nullopt;
  return window_process_path(services, services.foreground->foreground());
}

// Builds the list of candidates first and asks for a window's facts only when its turn comes, so
// nothing below the first match is queried.
std::optional<std::string> find_app_window_behind(Services& services) {
  ForegroundWindow* desktop = services.foreground;
  if (desktop == nullptr) return std::nullopt;
  const NativeWindow front = desktop->foreground();
  const std::vector<NativeWindow> stack = desktop->stacking();
  // The walk starts at the window in front and goes down the stacking order. With nothing in
  // front (our own window was just hidden) it starts at the topmost window.
  std::size_t next = 0;
  std::vector<NativeWindow> order;
  order.reserve(kWindowWalkLimit);
  if (front != 0) {
    order.push_back(front);
    for (std::size_t i = 0; i < stack.size(); ++i) {
      if (stack[i] == front) {
        next = i + 1;
        break;
      }
    }
  }
  // With front B and the stack A, B, C, D, the candidates are B, C, D: A lies above the front and
  // is left out. If the front is not in the stack, the walk covers the whole stack after it. The
  // front counts towards the limit.
  for (std::size_t i = next; i < stack.size() && order.size() < kWindowWalkLimit; ++i) {
    if (stack[i] != front) order.push_back(stack[i]);
  }
  for (const NativeWindow window : order) {
    if (!is_application_window(desktop->facts(window))) continue;
    // The window is kept before its executable is looked up. The answer can thus be none although
    // a window was found and kept.
    services.state.paste_focus->return_window.set(window);
    return window_process_path(services, window);
  }
  return std::nullopt;
}

std::optional<std::string> save_source_window(Services& services) {
  ForegroundWindow* desktop = services.foreground;
  if (desktop == nullptr) return std::nullopt;
  const NativeWindow front = desktop->foreground();
  if (front != 0) {
    const WindowFacts facts = desktop->facts(front);
    // Our hidden window can still be reported as the front, and returning the focus to it would
    // send the paste nowhere useful.
    if (facts.pid == own_pid() && !facts.visible) return find_app_window_behind(services);
  }
  // With nothing in front this stores 0, which drops the earlier window and makes
  // restore_source_focus do nothing.
  services.state.paste_focus->return_window.set(front);
  return std::nullopt;
}

// The walk also updates the return window, so that can change even when the recorded executable
// stays because the new one is unknown.
void remember_paste_target(Services& services) {
  if (auto app = find_app_window_behind(services)) services.state.paste_target.set(std::move(app));
}

std::optional<std::string> foreground_target_app(Services& services) {
  ForegroundWindow* desktop = services.foreground;
  if (desktop == nullptr) return std::nullopt;
  const NativeWindow front = desktop->foreground();
  // Called before the front is examined because it also keeps the return window, which is wanted
  // whichever answer is given below.
  auto behind = find_app_window_behind(services);
  // The user's Ctrl+V lands in the application, never in our own window: that one is the target.
  if (front != 0 && desktop->facts(front).pid == own_pid()) return behind;
  return window_process_path(services, front);
}

// The result of the activation is dropped, so a caller cannot tell from here whether the focus
// really moved.
void restore_source_focus(Services& services) {
  const NativeWindow window = services.state.paste_focus->return_window.get();
  if (window != 0 && services.foreground != nullptr) (void)services.foreground->activate(window);
}

std::string log_focus_state(Services& services) {
  const NativeWindow saved = services.state.paste_focus->return_window.get();
  const NativeWindow front = services.foreground ? services.foreground->foreground() : 0;
  // Two zeros do not count as a match: with no window saved and none in front, the log says false.
  const bool matches = saved != 0 && front == saved;
  return "savedHwnd=" + hex(saved) + " foregroundHwnd=" + hex(front) +
         " matches=" + (matches ? "true" : "false");
}

void register_paste_target_commands(bridge::CommandRegistry& registry) {
  registry.register_handler("paste_target_app", bridge::with().run([](Services& s) {
    return s.state.paste_target.get();
  }));
}

}  // namespace tarno
