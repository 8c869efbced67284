// Single instance over a Unix socket in a folder only this user can enter. A lock file beside it
// decides who is first; a second launch hands its arguments over only to a listener of the same
// user.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "core/outcome.h"
#include "platform/single_instance.h"

namespace tarno::linux_platform {

// Where the socket and its lock live: `folder`/`name`.sock and `folder`/`name`.lock.
struct InstancePlace {
  std::filesystem::path folder;
  std::string name;
};

std::unique_ptr<SingleInstance> make_single_instance(InstancePlace place);

// $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may enter, else
// ${XDG_CACHE_HOME:-~/.cache}/com.tarno.desktop/instance, created 0700. Fails when neither can
// be had (the fallback exists but belongs to someone else, or is not a folder).
Outcome<std::filesystem::path> private_runtime_folder();

// The place for this user and home folder; the name carries a hash of the home folder, so
// instances with different homes (tests) stay apart.
Outcome<InstancePlace> default_instance_place();

}  // namespace tarno::linux_platform
