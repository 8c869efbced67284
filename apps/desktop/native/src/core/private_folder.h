// Folders of ours kept private to the user: Linux umask leaves new folders readable by others, and
// a folder made by an older build or by hand may be.
#pragma once

#include <filesystem>

#include "core/outcome.h"

namespace tarno {

// Makes an existing folder 0700 when it is a folder (not a link to one) that belongs to this user.
// Fails with "<folder> is not a folder: <reason>", "<folder> belongs to another user" or "cannot
// make <folder> private", and changes nothing then.
Status narrow_private_folder(const std::filesystem::path& folder);

}  // namespace tarno
