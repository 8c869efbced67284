// The content-addressed blob store beside the database: one file per blob, named by the SHA-256
// of its plaintext, holding the opaque (sealed) bytes the pages or the sealing commands put there.
// Also the bodies of the commands blob_put, blob_get, blob_has, blob_delete and blob_list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/raw_request.h"
#include "core/outcome.h"
#include "storage/blob_io.h"

namespace tarno {

// A sealed blob is at least its 16-byte tag; a shorter file at a sealed blob's name can only be
// the remains of an interrupted write, so it never counts as stored when deciding to skip. Raw
// blobs (blob_put) are opaque: a file of any size at their name is the first content and stays.
inline constexpr std::size_t kSealedBlobMinBytes = 16;
enum class BlobContent { kRaw, kSealed };

inline constexpr std::string_view kBlobIdHeader = "tarno-blob-id";
inline constexpr std::string_view kBlobOverwriteHeader = "tarno-blob-overwrite";

// Exactly 64 characters of 0-9 and a-f.
bool is_blob_id(std::string_view id);

// The `blobs` folder beside the database file; "Unable to resolve blob directory" when the
// database path has no parent folder.
Outcome<std::filesystem::path> blob_directory_for(const std::filesystem::path& database_path);

// The one lock of every blob write in the process. Anything else that renames files into the
// blob folder (an archive restore) takes it too.
std::mutex& blob_write_lock();

enum class BlobWriteOutcome { kWritten, kKeptExisting };

class BlobStore {
 public:
  // `directory` is the blob folder (`~/.tarno/blobs`); it is created on first use.
  explicit BlobStore(std::filesystem::path directory, BlobIo& io = system_blob_io());

  const std::filesystem::path& directory() const { return directory_; }
  BlobIo& io() const { return *io_; }

  // The blob file's path after checking the id ("Not a blob id: {id}") and creating the folder
  // with any missing parents ("Unable to create blob directory: {reason}").
  Outcome<std::filesystem::path> blob_path(std::string_view id) const;

  // Whether a stored blob is at the path: a regular file (never a link), of at least 16 bytes
  // when sealed; an error only when the path's status cannot be read.
  Outcome<bool> holds_blob(const std::filesystem::path& path,
                           BlobContent content = BlobContent::kSealed) const;

  // Writes through `<id>.part`, flushed, renamed onto the path and the folder flushed, under the
  // blob write lock. Without overwrite a stored blob at the path is kept and nothing is written.
  // Fails with "Unable to write blob: {reason}"; a failed write never leaves a partial file at
  // the path, and the earlier file, if any, stays.
  Outcome<BlobWriteOutcome> write_blob_file(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes, bool overwrite,
                                            BlobContent content = BlobContent::kSealed) const;

  // The whole file; nothing when it does not exist; "Unable to read blob: {reason}" otherwise.
  Outcome<std::optional<std::vector<std::uint8_t>>> read_blob_file(
      const std::filesystem::path& path) const;

 private:
  Outcome<Done> create_directory(const std::filesystem::path& dir) const;

  std::filesystem::path directory_;
  BlobIo* io_;
};

// blob_put in two halves, so the asynchronous handler answers a kept blob without a blocking job.
struct BlobPutJob {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  bool overwrite = false;
};
// Takes the request the dispatcher checked (binary body, counted headers), checks the id ("blob_put
// needs a tarno-blob-id header" when it is absent), then answers the write to do, or none when the
// blob is already stored and overwrite is off (only for the exact header value "1").
Outcome<std::optional<BlobPutJob>> prepare_blob_put(const BlobStore& store,
                                                    bridge::RawRequest request);
// The blocking half.
Outcome<Done> run_blob_put(const BlobStore& store, const BlobPutJob& job);
// Both halves in one call.
Outcome<Done> blob_put(const BlobStore& store, bridge::RawRequest request);

// Removes the temporary files an interrupted write left (`<id>.part`), under the blob write lock
// so no write of this process is under way. Run when the library opens; failures are ignored.
void remove_leftover_blob_parts(const BlobStore& store);

// The file's bytes; zero bytes when the blob does not exist.
Outcome<std::vector<std::uint8_t>> blob_get(const BlobStore& store, std::string_view id);
// Whether a blob file (a regular file) is there; an invalid id is an error, not false.
Outcome<bool> blob_has(const BlobStore& store, std::string_view id);
// A missing file counts as deleted ("Unable to delete blob: {reason}" otherwise).
Outcome<Done> blob_delete(const BlobStore& store, std::string_view id);
// The ids of the regular files named as blobs, in the order the folder lists them; never creates
// the folder ("Unable to list blobs: {reason}").
Outcome<std::vector<std::string>> blob_list(const BlobStore& store);

}  // namespace tarno
