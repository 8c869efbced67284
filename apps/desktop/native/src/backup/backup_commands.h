// The bridge commands of the backup area: the archive staging commands.
#pragma once

#include "bridge/registry.h"

namespace tarno {

void register_backup_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
