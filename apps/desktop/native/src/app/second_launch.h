// The running instance's answer to a second launch.
#pragma once

#include <string>
#include <vector>

#include "bridge/services.h"
#include "os_integration/activations.h"
#include "platform/single_instance.h"

namespace tarno {

// This process's own launch: its arguments and the folder it was started in.
SecondLaunch this_launch(const std::vector<std::string>& args);

// The arguments the application acts on for a launch, the first start's or a later one's: a file
// manager's relative path is made absolute against the folder that launch was started in.
std::vector<std::string> launch_arguments(const SecondLaunch& launch);

// Runs on the main thread.
void on_second_instance(Services& services, const std::vector<std::string>& args);

// What the deep-link facility does with a second launch's arguments: its links of our scheme go to
// the main window's page as "deep-link://new-url".
void announce_deep_links(Services& services, const std::vector<std::string>& args);

}  // namespace tarno
