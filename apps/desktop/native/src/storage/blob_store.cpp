// The blob store: paths, the locked write through a temporary file, and the store's commands.
#include "storage/blob_store.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tarno {
namespace {

Failure os_failure(std::string_view what, const std::error_code& error) {
  return Failure{std::string(what) + error.message()};
}

bool is_no_such_file(const std::error_code& error) {
  return error == std::errc::no_such_file_or_directory;
}

// Everything a single write needs once the lock is held; the temporary file is removed again on
// any failure before the rename, so it never outlives the call that wrote it.
Outcome<Done> write_through_temporary(BlobIo& io, const std::filesystem::path& path,
                                      std::span<const std::uint8_t> bytes) {
  // The suffix extends the file name and adds no path component: "blobs/<id>" becomes
  // "blobs/<id>.part". Staying in the same folder keeps the rename within one file system. The
  // name is the same for each write of an id, so two writers must not run at once; the caller's
  // lock sees to that.
  std::filesystem::path temporary = path;
  temporary += ".part";
  auto fail = [&](const std::error_code& error) -> Outcome<Done> {
    (void)io.remove(temporary);
    return os_failure("Unable to write blob: ", error);
  };

  int fd = -1;
  std::error_code opened = io.open_for_write(temporary, fd);
  if (opened == std::errc::file_exists) {
    // Left by an interrupted write, or planted: the entry itself goes, whatever it points to.
    if (auto removed = io.remove(temporary); removed && !is_no_such_file(removed)) {
      return os_failure("Unable to write blob: ", removed);
    }
    opened = io.open_for_write(temporary, fd);
  }
  if (opened) return fail(opened);
  std::error_code error;
  std::size_t done = 0;
  // A write may take only part of the bytes, or none when a signal interrupts it. For 10 bytes,
  // answers of 6, 0 and 4 move `done` to 6, 6 and 10, and the loop ends.
  while (!error && done < bytes.size()) {
    std::size_t written = 0;
    error = io.write(fd, bytes.subspan(done), written);
    done += written;
  }
  // The data must reach the disk before the rename; otherwise a power cut could leave the final
  // name on an incomplete file.
  if (!error) error = io.sync(fd);
  // The descriptor is released whatever close answers; a close failure still fails the write,
  // because it can be the first report of lost data.
  const std::error_code close_error = io.close(fd);
  if (!error) error = close_error;
  if (error) return fail(error);

  if (auto rename_error = io.rename(temporary, path)) return fail(rename_error);
  // The temporary name no longer exists after the rename, so `fail` has nothing to remove here.
  // The new blob is already in place even though the call reports a failure.
  if (auto sync_error = io.sync_directory(path.parent_path())) {
    return os_failure("Unable to write blob: ", sync_error);
  }
  return Done{};
}

}  // namespace

// The allowed characters include neither '/' nor '.', so an accepted id names an entry directly
// inside the store's folder and can't be mistaken for a ".part" file.
bool is_blob_id(std::string_view id) {
  return id.size() == 64 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// "/data/library.db" gives "/data/blobs"; a bare "library.db" has no parent and fails.
Outcome<std::filesystem::path> blob_directory_for(const std::filesystem::path& database_path) {
  const std::filesystem::path parent = database_path.parent_path();
  if (parent.empty()) return Failure{"Unable to resolve blob directory"};
  return parent / "blobs";
}

// One lock for the whole process, shared by all stores, created on first use. Writes and the
// clearing of leftovers both take it.
std::mutex& blob_write_lock() {
  static std::mutex lock;
  return lock;
}

// Only the address of `io` is kept, so it must outlive the store.
BlobStore::BlobStore(std::filesystem::path directory, BlobIo& io)
    : directory_(std::move(directory)), io_(&io) {}

// Tries the deepest folder first and climbs only when a parent is missing. With just "/a" present,
// "/a/b/c" fails, "/a/b" is made, then "/a/b/c" is tried again.
Outcome<Done> BlobStore::create_directory(const std::filesystem::path& dir) const {
  std::error_code error = io_->make_directory(dir);
  if (is_no_such_file(error)) {
    const std::filesystem::path parent = dir.parent_path();
    // Ends the climb at the root, whose parent is itself, and at the start of a relative path,
    // whose parent is empty.
    if (!parent.empty() && parent != dir) {
      auto made = create_directory(parent);
      if (!made) return made;
      error = io_->make_directory(dir);
    }
  }
  // The folder may be there from before or from a concurrent call; both are fine. A plain file in
  // its place still fails.
  if (error == std::errc::file_exists) {
    BlobIo::Status status;
    if (!io_->status(dir, status) && status.directory) return Done{};
  }
  if (error) return os_failure("Unable to create blob directory: ", error);
  return Done{};
}

// The id is checked before anything touches the disk. After that the folder is created if missing,
// even when the caller only wants to read or delete.
Outcome<std::filesystem::path> BlobStore::blob_path(std::string_view id) const {
  if (!is_blob_id(id)) return Failure{"Not a blob id: " + std::string(id)};
  auto made = create_directory(directory_);
  if (!made) return Failure{made.error()};
  return directory_ / std::string(id);
}

// A file too short to be a sealed blob counts as not held, so write_blob_file replaces it even
// with overwrite off.
Outcome<bool> BlobStore::holds_blob(const std::filesystem::path& path, BlobContent content) const {
  BlobIo::Status status;
  if (auto error = io_->status(path, status)) return os_failure("", error);
  if (!status.exists || !status.regular_file) return false;
  return content == BlobContent::kRaw || status.size >= kSealedBlobMinBytes;
}

Outcome<BlobWriteOutcome> BlobStore::write_blob_file(const std::filesystem::path& path,
                                                     std::span<const std::uint8_t> bytes,
                                                     bool overwrite, BlobContent content) const {
  // read_file refuses anything larger, so such a blob could be stored but not read back.
  if (bytes.size() > kMaxBlobBytes) {
    return os_failure("Unable to write blob: ", std::make_error_code(std::errc::file_too_large));
  }
  // Covers the check and the write together, so two writers can't both find the path free.
  std::lock_guard guard(blob_write_lock());
  if (!overwrite) {
    auto held = holds_blob(path, content);
    if (!held) return Failure{"Unable to write blob: " + held.error()};
    if (held.value()) return BlobWriteOutcome::kKeptExisting;
  }
  auto written = write_through_temporary(*io_, path, bytes);
  if (!written) return Failure{written.error()};
  return BlobWriteOutcome::kWritten;
}

Outcome<std::optional<std::vector<std::uint8_t>>> BlobStore::read_blob_file(
    const std::filesystem::path& path) const {
  std::vector<std::uint8_t> bytes;
  if (auto error = io_->read_file(path, bytes)) {
    // A missing file gives an empty optional, while an empty file gives an optional holding an
    // empty vector.
    if (is_no_such_file(error)) return std::optional<std::vector<std::uint8_t>>{};
    return os_failure("Unable to read blob: ", error);
  }
  return std::optional<std::vector<std::uint8_t>>{std::move(bytes)};
}

// An empty optional means the blob is already stored and there is nothing left to write.
Outcome<std::optional<BlobPutJob>> prepare_blob_put(const BlobStore& store,
                                                    bridge::RawRequest request) {
  const std::optional<std::string_view> id = request.header(kBlobIdHeader);
  if (!id) return Failure{"blob_put needs a " + std::string(kBlobIdHeader) + " header"};
  auto path = store.blob_path(*id);
  if (!path) return Failure{path.error()};
  const bool overwrite = request.header_is(kBlobOverwriteHeader, "1");
  if (!overwrite) {
    // A status that cannot be read here is decided again under the lock.
    auto held = store.holds_blob(path.value(), BlobContent::kRaw);
    if (held && held.value()) return std::optional<BlobPutJob>{};
  }
  return std::optional<BlobPutJob>{
      BlobPutJob{std::move(path).value(), std::move(request.body), overwrite}};
}

// A blob that another writer stored in the meantime is kept, and the call still succeeds.
Outcome<Done> run_blob_put(const BlobStore& store, const BlobPutJob& job) {
  auto written = store.write_blob_file(job.path, job.bytes, job.overwrite, BlobContent::kRaw);
  if (!written) return Failure{written.error()};
  return Done{};
}

Outcome<Done> blob_put(const BlobStore& store, bridge::RawRequest request) {
  auto job = prepare_blob_put(store, std::move(request));
  if (!job) return Failure{job.error()};
  if (!job.value()) return Done{};
  return run_blob_put(store, *job.value());
}

Outcome<std::vector<std::uint8_t>> blob_get(const BlobStore& store, std::string_view id) {
  auto path = store.blob_path(id);
  if (!path) return Failure{path.error()};
  auto bytes = store.read_blob_file(path.value());
  if (!bytes) return Failure{bytes.error()};
  // Here a missing blob and an empty one give the same answer; blob_has tells them apart.
  if (!bytes.value()) return std::vector<std::uint8_t>{};
  return std::move(*bytes.value());
}

// Unlike holds_blob, this ignores the size and answers false when the status can't be read.
Outcome<bool> blob_has(const BlobStore& store, std::string_view id) {
  auto path = store.blob_path(id);
  if (!path) return Failure{path.error()};
  BlobIo::Status status;
  if (store.io().status(path.value(), status)) return false;
  return status.exists && status.regular_file;
}

Outcome<Done> blob_delete(const BlobStore& store, std::string_view id) {
  auto path = store.blob_path(id);
  if (!path) return Failure{path.error()};
  const std::error_code error = store.io().remove(path.value());
  // Deleting a blob that is already gone succeeds, so the call can be repeated.
  if (error && !is_no_such_file(error)) return os_failure("Unable to delete blob: ", error);
  return Done{};
}

// Holding the write lock keeps this from deleting the temporary file of a write in progress in
// this process. It is best effort: a folder that can't be listed, or a file that can't be removed,
// is passed over silently.
void remove_leftover_blob_parts(const BlobStore& store) {
  std::lock_guard guard(blob_write_lock());
  std::vector<BlobIo::Entry> entries;
  if (store.io().list_directory(store.directory(), entries)) return;
  constexpr std::string_view kPart = ".part";
  for (const auto& entry : entries) {
    const std::string_view name = entry.name;
    // Only names this store could have written qualify: 64 id characters plus the 5 of ".part", 69
    // in all. The length test also keeps the substr below in range.
    if (name.size() != 64 + kPart.size() || !name.ends_with(kPart)) continue;
    if (!is_blob_id(name.substr(0, 64))) continue;
    (void)store.io().remove(store.directory() / entry.name);
  }
}

Outcome<std::vector<std::string>> blob_list(const BlobStore& store) {
  BlobIo::Status status;
  const std::error_code status_error = store.io().status(store.directory(), status);
  // A store that has never been written to lists as empty, and its folder is not created. If the
  // status itself fails, the listing below is still tried and reports its own error.
  if (!status_error && !status.exists) return std::vector<std::string>{};
  std::vector<BlobIo::Entry> entries;
  if (auto error = store.io().list_directory(store.directory(), entries)) {
    return os_failure("Unable to list blobs: ", error);
  }
  std::vector<std::string> ids;
  for (auto& entry : entries) {
    // Leftover ".part" files fail the id test and stay out. The ids come in the order the folder
    // yields them, not sorted.
    if (entry.regular_file && is_blob_id(entry.name)) ids.push_back(std::move(entry.name));
  }
  return ids;
}

}  // namespace tarno
