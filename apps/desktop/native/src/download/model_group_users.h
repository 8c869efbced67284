// Whoever keeps a model group's files loaded in memory says so here, so that backing up, deleting
// or rolling back the group first drops what was loaded from the files being replaced.
#pragma once

#include <functional>
#include <string_view>

namespace tarno {

using ModelGroupRelease = std::function<void(std::string_view group)>;

// Called for every group about to be moved or removed; callers register once at start-up.
void add_model_group_release(ModelGroupRelease release);
void release_model_group(std::string_view group);

}  // namespace tarno
