// The single entry of every command the pages call.
#pragma once

#include "bridge/command_call.h"
#include "bridge/services.h"

namespace tarno {

// For one of the catalogue's names (matched byte for byte), takes the call, runs it where its mode
// says and answers it exactly once through its responder; answers true. For any other name it
// leaves the call untouched and answers false: the transport then answers
// "Command {name} not found". Called on the main thread.
bool dispatch_command(Services& services, CommandCall& call);

// "Command {name} not found"
std::string command_not_found(std::string_view name);

}  // namespace tarno
