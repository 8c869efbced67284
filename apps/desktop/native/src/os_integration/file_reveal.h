// What the pages learn of a path (inspect_file), and showing a file in its folder or opening it
// with its application (reveal_file, and the file previews above this area).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/encode.h"
#include "bridge/services.h"

namespace tarno {

struct FileInspection {
  bool exists = false;
  std::optional<std::uint64_t> bytes;
  bool is_file = false;
  std::optional<std::string> extension;
};
void encode_fields(bridge::ObjectWriter& out, const FileInspection& r);

// The text after the last dot of the last component, as written: none for a name without a dot
// or only a leading one, a path ending in a separator or in "..", or a name that is not UTF-8;
// empty for a name ending in a dot.
std::optional<std::string> path_extension(std::string_view path);

// The path's facts, links followed; a path that cannot be read is { exists false }.
FileInspection inspect_path(const std::string& path);

// The canonical path (absolute, "." and ".." resolved, links followed) of an existing regular
// file; none otherwise.
std::optional<std::string> resolve_existing_file(const std::string& path);

// Whether opening the file would run it: an execute bit, a desktop entry, an ELF binary or a
// script by its first bytes, or a program by the desktop's content type.
bool opening_would_run(Services& services, const std::string& path);

// Shows an existing regular file selected in its folder (`reveal`), or opens it with the default
// application of its kind; a file that would run is shown in its folder instead. Answers false
// for anything but an existing regular file, and when nothing could be started. Blocks: run it
// on the blocking pool.
bool reveal_or_open_file(Services& services, const std::string& path, bool reveal);

}  // namespace tarno
