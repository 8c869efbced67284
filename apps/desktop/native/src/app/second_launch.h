// The running instance's answer to a second launch.
#pragma once

#include <string>
#include <vector>

#include "bridge/services.h"

namespace tarno {

// Runs on the main thread.
void on_second_instance(Services& services, const std::vector<std::string>& args);

// Queues the "tarno://" links for the main window, announces them and shows the main window;
// answers whether there was any.
bool queue_pending_activation(Services& services, const std::vector<std::string>& args);

}  // namespace tarno
