// Second launches: an agent's start does nothing, links wait for the main window's page.
#include "app/second_launch.h"

#include "app/second_instance.h"
#include "core/diagnostic_log.h"
#include "strip/strip.h"
#include "windows/windows.h"

namespace tarno {

bool queue_pending_activation(Services& services, const std::vector<std::string>& args) {
  bool any = false;
  services.state.pending_activations.with([&](std::vector<std::string>& queue) {
    for (const auto& arg : args) {
      if (arg.rfind("tarno://", 0) == 0) {
        queue.push_back(arg);
        any = true;
      }
    }
  });
  if (!any) return false;
  services.events.emit_all("activation://pending", "null");
  show_main_window(services);
  return true;
}

void on_second_instance(Services& services, const std::vector<std::string>& args) {
  switch (decide_second_launch(args)) {
    case SecondLaunchAction::Nothing:
      return;
    case SecondLaunchAction::ToggleStrip:
      (void)toggle_paste_strip(services);
      return;
    case SecondLaunchAction::ExplorerAction:
      log_diagnostic("explorer", "file-manager actions are not available in this build yet");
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
