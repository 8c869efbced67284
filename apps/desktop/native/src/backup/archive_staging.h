// The bodies of the archive staging commands, on a staging folder and a blob store given by the
// caller (the commands pass the user's; tests pass their own).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "backup/backup_records.h"
#include "bridge/raw_request.h"
#include "core/outcome.h"
#include "storage/blob_store.h"

namespace tarno {

inline constexpr std::string_view kArchiveHeader = "tarno-archive";

// Writes the head into a new staged file and answers its name.
Outcome<std::string> create_staged_archive(const std::filesystem::path& folder,
                                           std::span<const std::uint8_t> head);

// Appends each blob file, checked against its size and digest, and answers the file's length.
// Data reaches the disk once, at the end.
Outcome<std::uint64_t> append_archive_blobs(const std::filesystem::path& folder,
                                            const BlobStore& store, std::string_view name,
                                            const std::vector<ArchiveBlob>& blobs);

// One entry per id, in order; none where the blob has no file.
Outcome<std::vector<std::optional<BlobDigest>>> blob_digests(const BlobStore& store,
                                                             const std::vector<std::string>& ids);

// Up to `length` bytes from `offset`; fewer when the file ends first.
Outcome<std::vector<std::uint8_t>> read_staged_archive(const std::filesystem::path& folder,
                                                       std::string_view name, std::uint64_t offset,
                                                       std::uint64_t length);

// A new, empty staged file for an import.
Outcome<std::string> begin_archive_import(const std::filesystem::path& folder);

// Appends the next slice to the staged file the tarno-archive header names; answers the length.
Outcome<std::uint64_t> append_archive_import(const std::filesystem::path& folder,
                                             const bridge::RawRequest& request);

// Copies blobs out of the archive into the blob store. A blob whose file is there already is
// counted present and never touched; the check and the write happen under the blob store's
// write lock, so a restore and a sync fetch of one blob never write the same file.
Outcome<RestoreCounts> restore_archive_blobs(const std::filesystem::path& folder,
                                             const BlobStore& store, std::string_view name,
                                             const std::vector<LocatedBlob>& blobs);

// A missing file counts as removed.
Outcome<Done> discard_staged_archive(const std::filesystem::path& folder, std::string_view name);

}  // namespace tarno
