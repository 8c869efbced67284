// The single entry of every command the pages call.
#pragma once

#include "bridge/command_call.h"
#include "core/services.h"

namespace tarno {

// Answers through `call.responder` exactly once, on whatever thread the command runs.
void dispatch_command(Services& services, CommandCall call);

}  // namespace tarno
