// The running instance's answer to a second launch.
#pragma once

#include <string>
#include <vector>

#include "bridge/services.h"
#include "os_integration/activations.h"

namespace tarno {

// Runs on the main thread.
void on_second_instance(Services& services, const std::vector<std::string>& args);

// What the deep-link facility does with a second launch's arguments: its links of our scheme go to
// the main window's page as "deep-link://new-url".
void announce_deep_links(Services& services, const std::vector<std::string>& args);

}  // namespace tarno
