// The commands of this area: the capability report, start at login, the installed applications,
// and the commands of other desktop platforms, which do nothing here.
#pragma once

#include <vector>

#include "bridge/services.h"
#include "capabilities/capability_records.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// The report for this process: the desktop's answers, the summon grab and the endpoint.
PlatformCapabilities platform_capabilities(Services& services);

// Whether start at login is on; an error, or no start-at-login service, reads as off.
bool get_autostart(Services& services);
// Turns it on or off, then answers whether it is on; a failed change answers false without
// asking, and so does a failed check afterwards.
bool set_autostart(Services& services, bool enabled);

// The desktop's applications; empty when there is no list or reading it failed.
std::vector<InstalledAppEntry> installed_apps(Services& services);

void register_capability_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
