// The bridge commands of the storage area: the four SQL commands, the data reset, the
// secure-store commands and the blob commands.
#pragma once

#include "bridge/registry.h"

namespace tarno {

inline constexpr const char* kNoSecureStore = "Tarno's secure store is not available.";

void register_storage_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
