// The one list of every area's command registration.
#pragma once

#include "bridge/registry.h"

namespace tarno {

// Every handler built so far, registered once on first use.
const bridge::CommandRegistry& builtin_commands();

}  // namespace tarno
