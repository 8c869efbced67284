// The saved copy of a staged archive in the user's Downloads folder, under the first free name
// ("tarno-backup-….tarno", then "-2", "-3", …). A file that is there already is never replaced,
// even one that appears while the name is being chosen.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

// Moves the staged archive `name` of `folder` into `downloads` as `filename` or the next free
// "-n" name, copying it when it cannot be renamed there (another file system). Answers the
// saved file's full path. "The backup filename is invalid.", "Not a backup archive.",
// "Tarno could not save the backup: {reason}".
Outcome<std::string> save_staged_archive(const std::filesystem::path& folder,
                                         const std::filesystem::path& downloads,
                                         std::string_view name, std::string_view filename);

}  // namespace tarno
