// The activation queue.
#include "os_integration/activations.h"

#include <utility>

#include "bridge/events.h"
#include "windows/windows.h"

namespace tarno {

// Picks our links out of start arguments and holds them until the page collects them.
// queue_pending_activation fills the shared queue before it emits the event, so a page that reacts
// by way of take_pending_activations finds them there.
bool is_activation_link(std::string_view argument) {
  return argument.starts_with("tarno://");
}

bool queue_pending_activation(Services& services, const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& arg : args) {
    if (is_activation_link(arg)) links.push_back(arg);
  }
  if (links.empty()) return false;
  services.state.os_integration->pending_activations.with([&](std::vector<std::string>& queue) {
    queue.insert(queue.end(), links.begin(), links.end());
  });
  (void)bridge::emit_all(services.events, bridge::event::kActivationPending, nullptr);
  show_main_window(services);
  return true;
}

std::vector<std::string> take_pending_activations(AppState& state) {
  // One exchange both reads and empties the queue, so a second take returns nothing old.
  return state.os_integration->pending_activations.with(
      [](std::vector<std::string>& queue) { return std::exchange(queue, {}); });
}

}  // namespace tarno
