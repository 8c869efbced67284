// Second launches: an agent's start does nothing, links wait for the main window's page.
#include "app/second_launch.h"

#include <filesystem>
#include <system_error>

#include "app/second_instance.h"
#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "os_integration/explorer_actions.h"
#include "strip/strip.h"
#include "windows/windows.h"

namespace tarno {

// Routes a later launch's arguments by the action that `decide_second_launch` picks. Links are
// announced to the page before the switch, whatever the action, and an activation is queued as
// well. `this_launch` pairs the arguments with the folder they came from, which `launch_arguments`
// needs to make a relative path absolute.
SecondLaunch this_launch(const std::vector<std::string>& args) {
  // With an error code, a current folder that cannot be read gives an empty path rather than an
  // exception.
  std::error_code ec;
  return {args, std::filesystem::current_path(ec).string()};
}

std::vector<std::string> launch_arguments(const SecondLaunch& launch) {
  return with_absolute_explorer_path(launch.args, launch.cwd);
}

void announce_deep_links(Services& services, const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (is_activation_link(arg)) links.push_back(arg);
  }
  if (!links.empty())
    (void)bridge::emit_all(services.events, bridge::event::kDeepLinkNewUrl, links);
}

void on_second_instance(Services& services, const std::vector<std::string>& args) {
  announce_deep_links(services, args);
  switch (decide_second_launch(args)) {
    case SecondLaunchAction::Nothing:
      return;
    case SecondLaunchAction::ToggleStrip:
      (void)toggle_paste_strip(services);
      return;
    case SecondLaunchAction::ExplorerAction:
      // The order matters: arguments not handled here are offered to the queue, and the window is
      // shown only when both calls answer false.
      if (handle_explorer_action_args(services, args)) return;
      if (queue_pending_activation(services, args)) return;
      show_main_window(services);
      return;
    case SecondLaunchAction::Activation:
      queue_pending_activation(services, args);
      return;
    case SecondLaunchAction::ShowMain:
      show_main_window(services);
      return;
  }
}

}  // namespace tarno
