// Writing the support log the Support tab assembles into the user's download folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

inline constexpr std::size_t kSupportLogLimit = 8 * 1024 * 1024;

// "tarno-support-logs-", at most 96 bytes, ending ".log", only ASCII letters, digits, "-", "."
// and "_".
bool is_support_log_name(std::string_view name);

// The user's download folder: XDG_DOWNLOAD_DIR from the environment or from user-dirs.dirs, else
// ~/Downloads; created when missing. Fails with the Part's sentence.
Outcome<std::filesystem::path> download_folder();

// Checks the name and the size, writes the file (0600, replacing one of the same name, never
// through a link) into `folder` and answers its canonical path.
Outcome<std::string> save_support_log(const std::filesystem::path& folder,
                                      const std::string& filename, std::string_view contents);

}  // namespace tarno
