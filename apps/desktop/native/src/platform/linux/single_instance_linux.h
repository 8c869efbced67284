// Single instance over an abstract Unix socket named for the user and the home folder; a peer of
// another user is refused.
#pragma once

#include <memory>
#include <string>

#include "platform/single_instance.h"

namespace tarno::linux_platform {

// `name` is the abstract socket name without its leading NUL.
std::unique_ptr<SingleInstance> make_single_instance(std::string name);

// The name for this user and home folder.
std::string default_instance_name();

}  // namespace tarno::linux_platform
