// Where Tarno keeps its files on Linux, and the few file operations that must not leak them:
// folders are made 0700 and files that hold keys, tokens or clips 0600.
//
//   data folder          $HOME/.tarno                      (the library clips.db and its side
//   files) application data     ${XDG_DATA_HOME:-~/.local/share}/com.tarno.desktop   (older
//   tarno.db) application cache    ${XDG_CACHE_HOME:-~/.cache}/com.tarno.desktop
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

inline constexpr const char* kAppIdentifier = "com.tarno.desktop";
inline constexpr const char* kUnknownPath = "unknown path";

// Each answers "unknown path" when $HOME is unset or not absolute. None creates anything.
Outcome<std::filesystem::path> app_data_dir();
Outcome<std::filesystem::path> database_file_path();
Outcome<std::filesystem::path> application_data_dir();
Outcome<std::filesystem::path> application_cache_dir();
Outcome<std::filesystem::path> older_database_path();

// A file beside the database named by replacing its extension "db" with `extension`
// (clips.db and "db.plaintext-backup" give clips.db.plaintext-backup).
std::filesystem::path database_side_file(const std::filesystem::path& database,
                                         std::string_view extension);
inline constexpr const char* kMigrationExtension = "db.sqlcipher-migration";
inline constexpr const char* kPlaintextBackupExtension = "db.plaintext-backup";
inline constexpr const char* kMigrationMarkerExtension = "db.migration-marker";
inline constexpr const char* kBackupRetainedExtension = "db.backup-retained";

// The database path, after making its folder and, once, copying the library of the older
// location when there is no library yet. Never copies while a conversion marker exists: the
// marker means the library is mid-conversion, not missing. Error sentences:
// "Unable to create database directory: ..." and "Unable to migrate desktop database: ...".
Outcome<std::filesystem::path> resolve_database_path();

// Whether the file's metadata can be read.
bool path_exists(const std::filesystem::path& path);

// Whether the file begins with the unencrypted SQLite header ("SQLite format 3" and a zero byte).
bool has_sqlite_header(const std::filesystem::path& file);

// Makes the folder and every missing ancestor with mode 0700, and the folder itself 0700 when it
// existed and belongs to the user; other existing ancestors are untouched. Fails with the system's
// error text.
Status create_private_directories(const std::filesystem::path& folder);

// Replaces the file's content atomically (a synced temporary file renamed over it), mode 0600.
Status write_private_file(const std::filesystem::path& file, std::string_view contents);

// Copies a file's bytes into a new file of mode 0600 (replacing one that exists), synced.
Status copy_private_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates an empty file of mode 0600 unless one exists already.
Status ensure_private_file(const std::filesystem::path& file);

// Flushes a folder's entries (renames and deletions) to disk; failures are ignored.
void sync_directory(const std::filesystem::path& folder);

// None when the key is empty after trimming Unicode white space; otherwise the SHA-256 of its
// Unicode lower-case form (UTF-8) as 64 lower-case hex digits.
std::optional<std::string> sha256_hex(std::string_view key);

}  // namespace tarno
