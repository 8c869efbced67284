// The staging folder of backup archives and the pieces every archive command is built from:
// the core's random staged names and their check, the one streaming copy with its SHA-256, and
// the rule for the name of a saved copy.
//
//   staging folder   ${XDG_CACHE_HOME:-~/.cache}/com.tarno.desktop/backups   (0700, files 0600)
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/outcome.h"

namespace tarno {

inline constexpr std::string_view kNotABackupArchive = "Not a backup archive.";
inline constexpr std::string_view kPictureEndedEarly = "A picture ended early.";
inline constexpr std::string_view kStagedExtension = ".tarno";
inline constexpr std::size_t kStagedNameLength = 38;
// The manifest's size limit: one read always fetches a whole manifest.
inline constexpr std::uint64_t kMaxArchiveRead = 268'435'456;
inline constexpr std::size_t kCopyPiece = 1'048'576;

// 32 lower-case hex digits and ".tarno", nothing else.
bool is_staged_name(std::string_view name);

// The staging folder, created (0700, with any missing parents) every time it is resolved.
// "Unable to find the cache folder: {reason}" / "Unable to create the backup folder: {reason}".
Outcome<std::filesystem::path> backup_dir();
Outcome<std::filesystem::path> backup_dir_in(const std::filesystem::path& cache);

// A fresh name from the system's random source, and its path in `folder`.
// "No randomness for a backup name: {reason}".
Outcome<std::pair<std::string, std::filesystem::path>> new_staged_archive(
    const std::filesystem::path& folder);

// The name check before any file is touched ("Not a backup archive."), then the path.
Outcome<std::filesystem::path> backup_archive_path(const std::filesystem::path& folder,
                                                   std::string_view name);

// Fills some of the span and says how many bytes; 0 means the end.
using ReadSome = std::function<std::error_code(std::span<std::uint8_t>, std::size_t& got)>;
// Writes all of the bytes.
using WriteAll = std::function<std::error_code(std::span<const std::uint8_t>)>;

// Reads exactly `n` bytes through one 1 MiB buffer, hashing them and handing them to `write` when
// there is one; answers the lower-case hex SHA-256. "Unable to read a picture: {reason}",
// "A picture ended early.", "Unable to write the backup: {reason}".
Outcome<std::string> copy_with_sha256(const ReadSome& read, const WriteAll* write, std::uint64_t n);

// Reads and writes on a descriptor, repeating interrupted calls; a write that takes no bytes
// counts as a failure.
std::error_code read_some_fd(int fd, std::span<std::uint8_t> into, std::size_t& got);
std::error_code write_all_fd(int fd, std::span<const std::uint8_t> bytes);

// The system's text for an error number.
std::string system_text(int error);

// Deletes every staged archive an earlier run left in `folder`; any other entry stays, and
// failures are ignored.
void sweep_stale_backup_files_in(const std::filesystem::path& folder);
// The same in the staging folder; a folder that cannot be resolved ends it silently.
void sweep_stale_backup_files();

// A saved copy's name: at most 96 bytes, "tarno-backup-" ... ".tarno", and only ASCII letters,
// digits, "-", "." and "_".
bool is_valid_backup_filename(std::string_view name);

}  // namespace tarno
