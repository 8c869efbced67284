// The bridge commands of the library and of full-text search.
#pragma once

#include "bridge/registry.h"

namespace tarno {

void register_library_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
