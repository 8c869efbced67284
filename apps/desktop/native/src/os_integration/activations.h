// Links of our own scheme that started the process or a second launch, queued for the main
// window's page until it takes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bridge/services.h"
#include "os_integration/os_integration_state.h"

namespace tarno {

// Whether an argument is a link for the main window: its first 8 bytes are exactly "tarno://".
bool is_activation_link(std::string_view argument);

// Queues every such argument in order, announces "activation://pending" and shows the main window;
// answers whether there was any. Call it on the main thread.
bool queue_pending_activation(Services& services, const std::vector<std::string>& args);

// Takes every queued link, oldest first, leaving the queue empty.
std::vector<std::string> take_pending_activations(AppState& state);

}  // namespace tarno
