// The bridge commands of the backup area: the archive staging commands, the cloud drive's
// transfers, the sign-in's loopback listener and the iCloud commands this platform lacks.
#pragma once

#include <string>

#include "bridge/registry.h"

namespace tarno {

// `version` is the application's, named in the drive requests' user agent.
void register_backup_commands(bridge::CommandRegistry& registry, const std::string& version);

}  // namespace tarno
