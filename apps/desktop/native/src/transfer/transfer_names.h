// Names of received files: an offered name made safe to create in the chosen folder, and the
// placement of a finished file under the first name nothing else holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno {

inline constexpr std::size_t kSafeNameMax = 200;

// The last path part, without characters Windows refuses or control characters, without leading
// and trailing dots and spaces, at most 200 bytes (an extension of up to 20 bytes kept), "file"
// when nothing is left, and "_" before a reserved device name.
std::string sanitize_offer_file_name(std::string_view offered);

// `safe` with " (n)" before its extension: "report (2).pdf", "notes (1)".
std::string numbered_file_name(std::string_view safe, unsigned long n);

// Renames `temporary` in the folder `dir_fd` to `safe`, or to the first numbered name when an
// entry of any kind (a dangling link too) holds it; an entry made meanwhile is never replaced.
// Answers the final name, or nothing (errno set) when the rename failed. Process-wide serialised.
std::optional<std::string> place_under_free_name(int dir_fd, const std::string& temporary,
                                                 const std::string& safe);

}  // namespace tarno
