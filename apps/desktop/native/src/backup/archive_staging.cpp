// The archive staging commands' bodies: plain descriptors opened without following links, staged
// files 0600, blob files read and written through the blob store's rules.
#include "backup/archive_staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <utility>

#include "backup/staging.h"

namespace tarno {
namespace {

// Builds staged archives out of blob files and puts blobs back from them. A backup creates the
// file with its head and then appends pictures; an import starts an empty file and appends request
// bodies, after which ranges can be read and pictures restored by their offsets. No descriptor is
// kept between calls: an archive's name is resolved anew through `staged_path`, and `Fd` closes
// what `open_fd` opened. Pictures are compared with their expected digest in both directions.
constexpr std::string_view kPictureChanged =
    "A picture changed while the backup was made. Try again.";
constexpr std::string_view kPictureMissing =
    "A picture went missing while the backup was made. Try again.";

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // A copy would close the same number twice, the second time perhaps after another file had been
  // given it.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

Fd open_fd(const std::filesystem::path& path, int flags) {
  for (;;) {
    // O_NOFOLLOW refuses a link at the last part of the path only. The mode counts only when
    // O_CREAT is among `flags`.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An interrupted open is tried again. Other failures come back as an `Fd` that is not ok, with
    // errno still set by open, so callers must read errno before making another system call.
    if (fd >= 0 || errno != EINTR) return Fd(fd);
  }
}

Outcome<std::uint64_t> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(system_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

Outcome<std::filesystem::path> staged_path(const std::filesystem::path& folder,
                                           std::string_view name) {
  return backup_archive_path(folder, name);
}

// Reads on from the descriptor's current position and does not own it: the caller's `Fd` must
// outlive the reader.
ReadSome reader_of(int fd) {
  return
      [fd](std::span<std::uint8_t> into, std::size_t& got) { return read_some_fd(fd, into, got); };
}

// Reads from `offset` on without moving a shared file position.
ReadSome positioned_reader(int fd, std::uint64_t offset) {
  // The offset lives in the closure, hence `mutable`, and moves by what was read: from 100, a read
  // of 40 bytes makes the next one start at 140. A count of 0 means the end of the file.
  return [fd, offset](std::span<std::uint8_t> into, std::size_t& got) mutable -> std::error_code {
    for (;;) {
      const ssize_t n = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
      if (n >= 0) {
        got = static_cast<std::size_t>(n);
        offset += got;
        return {};
      }
      if (errno != EINTR) return {errno, std::system_category()};
    }
  };
}

// ENOTDIR counts as well: when a part of the path is not a folder, no file can exist below it.
bool is_missing(int error) {
  return error == ENOENT || error == ENOTDIR;
}

// One blob out of the archive into the blob store, the lock held by the caller.
Outcome<bool> restore_one(int archive, const BlobStore& store, const LocatedBlob& blob) {
  auto path = store.blob_path(blob.id);
  if (!path) return fail(path.error());
  BlobIo& io = store.io();
  BlobIo::Status status;
  if (auto error = io.status(path.value(), status)) return fail(error.message());
  // A picture already in the store is left as it is; false makes the caller count it as present.
  if (status.exists) return false;

  std::filesystem::path temporary = path.value();
  temporary += ".part";
  int fd = -1;
  std::error_code opened = io.open_for_write(temporary, fd);
  if (opened == std::errc::file_exists) {
    // Left by an interrupted write, or planted: the entry itself goes, whatever it points to.
    if (auto removed = io.remove(temporary);
        removed && removed != std::errc::no_such_file_or_directory) {
      return fail("Unable to write a picture: " + removed.message());
    }
    opened = io.open_for_write(temporary, fd);
  }
  if (opened) return fail("Unable to write a picture: " + opened.message());

  // A write may take only part of the bytes: if 4 of 10 go out, the loop continues with the other
  // 6. A write of 0 without an error becomes an I/O error, since the loop would otherwise never
  // end.
  const WriteAll write = [&io, fd](std::span<const std::uint8_t> bytes) -> std::error_code {
    while (!bytes.empty()) {
      std::size_t written = 0;
      if (auto error = io.write(fd, bytes, written)) return error;
      if (written == 0) return std::make_error_code(std::errc::io_error);
      bytes = bytes.subspan(written);
    }
    return {};
  };
  auto digest = copy_with_sha256(positioned_reader(archive, blob.offset), &write, blob.size);
  std::optional<std::string> error;
  if (!digest) error = digest.error();
  if (!error) {
    if (auto synced = io.sync(fd)) error = synced.message();
  }
  // Closed on the failure paths too, so the descriptor is not leaked. An error from closing is
  // reported only when nothing failed earlier.
  const std::error_code closed = io.close(fd);
  if (!error && closed) error = closed.message();
  // Compared while the bytes still have their ".part" name, so a damaged picture is removed
  // without ever standing under the blob's own name.
  if (!error && digest.value() != blob.sha256) error = "A picture in this backup is damaged.";
  if (error) {
    (void)io.remove(temporary);
    return fail(*error);
  }
  // Comes last on purpose: the final name is given only after the writing, syncing, closing and
  // digest check have all succeeded.
  if (auto renamed = io.rename(temporary, path.value())) {
    (void)io.remove(temporary);
    return fail("Unable to write a picture: " + renamed.message());
  }
  return true;
}

}  // namespace

Outcome<std::string> create_staged_archive(const std::filesystem::path& folder,
                                           std::span<const std::uint8_t> head) {
  auto fresh = new_staged_archive(folder);
  if (!fresh) return fail(fresh.error());
  auto& [name, path] = fresh.value();
  // O_EXCL turns a file already at this path into a failure instead of writing over it.
  const Fd fd = open_fd(path, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd.ok()) return fail("Unable to create the backup: " + system_text(errno));
  if (auto error = write_all_fd(fd.get(), head)) {
    return fail("Unable to write the backup: " + error.message());
  }
  // `name` is a binding into `fresh`, not a local variable, so without the move it would be
  // copied.
  return std::move(name);
}

// Appends the pictures in the order of `blobs`, with nothing between them. A failure midway leaves
// the bytes appended so far in the staged file.
Outcome<std::uint64_t> append_archive_blobs(const std::filesystem::path& folder,
                                            const BlobStore& store, std::string_view name,
                                            const std::vector<ArchiveBlob>& blobs) {
  auto path = staged_path(folder, name);
  if (!path) return fail(path.error());
  const Fd archive = open_fd(path.value(), O_WRONLY | O_APPEND);
  if (!archive.ok()) return fail("Unable to open the backup: " + system_text(errno));
  const WriteAll write = [fd = archive.get()](std::span<const std::uint8_t> bytes) {
    return write_all_fd(fd, bytes);
  };
  for (const ArchiveBlob& blob : blobs) {
    auto blob_path = store.blob_path(blob.id);
    if (!blob_path) return fail(blob_path.error());
    // Non-blocking, so a FIFO planted at a blob's name cannot stall the backup.
    const Fd file = open_fd(blob_path.value(), O_RDONLY | O_NONBLOCK);
    if (!file.ok()) return fail(std::string(kPictureMissing));
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(system_text(errno));
    // A folder or a FIFO can be opened for reading without an error, so the type is checked before
    // anything is read.
    if (!S_ISREG(st.st_mode)) return fail(std::string(kPictureMissing));
    // The cheap check comes first, before any byte of this picture reaches the archive. A change
    // that keeps the size shows only in the digest, once the bytes are copied.
    if (static_cast<std::uint64_t>(st.st_size) != blob.size)
      return fail(std::string(kPictureChanged));
    auto digest = copy_with_sha256(reader_of(file.get()), &write, blob.size);
    if (!digest) return fail(digest.error());
    if (digest.value() != blob.sha256) return fail(std::string(kPictureChanged));
  }
  // Synced before the length is answered, so success is not reported for data the system failed to
  // write out.
  if (::fsync(archive.get()) != 0) return fail("Unable to write the backup: " + system_text(errno));
  return file_length(archive.get());
}

// The answer matches `ids` in order and length. With three ids of which the second has no file, it
// holds a digest, an empty entry and a digest; a failure other than a missing file ends the whole
// call.
Outcome<std::vector<std::optional<BlobDigest>>> blob_digests(const BlobStore& store,
                                                             const std::vector<std::string>& ids) {
  std::vector<std::optional<BlobDigest>> answer;
  answer.reserve(ids.size());
  for (const std::string& id : ids) {
    auto path = store.blob_path(id);
    if (!path) return fail(path.error());
    const Fd file = open_fd(path.value(), O_RDONLY | O_NONBLOCK);
    if (!file.ok()) {
      if (is_missing(errno)) {
        answer.emplace_back();
        continue;
      }
      return fail("Unable to read a picture: " + system_text(errno));
    }
    auto size = file_length(file.get());
    if (!size) return fail(size.error());
    // Without a writer the bytes are only hashed.
    auto digest = copy_with_sha256(reader_of(file.get()), nullptr, size.value());
    if (!digest) return fail(digest.error());
    answer.emplace_back(BlobDigest{size.value(), std::move(digest).value()});
  }
  return answer;
}

Outcome<std::vector<std::uint8_t>> read_staged_archive(const std::filesystem::path& folder,
                                                       std::string_view name, std::uint64_t offset,
                                                       std::uint64_t length) {
  // Checked before the buffer is allocated, since `length` sets its size.
  if (length > kMaxArchiveRead) return fail("That read is too large.");
  auto path = staged_path(folder, name);
  if (!path) return fail(path.error());
  const Fd file = open_fd(path.value(), O_RDONLY);
  if (!file.ok()) return fail("Unable to open the backup: " + system_text(errno));
  // off_t is signed, so a larger offset would turn negative in the reader's cast.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail(system_text(EINVAL));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  std::size_t done = 0;
  ReadSome read = positioned_reader(file.get(), offset);
  // One read may return less than asked, so it repeats until the buffer is full or the file ends.
  // For a 150-byte archive, offset 100 and length 80, it gets 50 bytes, then 0, and the answer is
  // cut to 50. An offset at or past the end gives an empty answer, not an error.
  while (done < bytes.size()) {
    std::size_t got = 0;
    if (auto error = read(std::span(bytes.data() + done, bytes.size() - done), got)) {
      return fail("Unable to read the backup: " + error.message());
    }
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

// Creates the empty file whose name `append_archive_import` then expects in a request header.
Outcome<std::string> begin_archive_import(const std::filesystem::path& folder) {
  auto fresh = new_staged_archive(folder);
  if (!fresh) return fail(fresh.error());
  auto& [name, path] = fresh.value();
  const Fd fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd.ok()) return fail("Unable to copy the backup: " + system_text(errno));
  return std::move(name);
}

Outcome<std::uint64_t> append_archive_import(const std::filesystem::path& folder,
                                             const bridge::RawRequest& request) {
  const auto name = request.header(kArchiveHeader);
  if (!name) {
    return fail("backup_archive_import_append needs a " + std::string(kArchiveHeader) + " header");
  }
  auto path = staged_path(folder, *name);
  if (!path) return fail(path.error());
  // Without O_CREAT, a piece for an archive that was never begun or is already discarded fails.
  // Pieces land in the order the calls arrive.
  const Fd file = open_fd(path.value(), O_WRONLY | O_APPEND);
  if (!file.ok()) return fail("Unable to copy the backup: " + system_text(errno));
  if (auto error = write_all_fd(file.get(), request.body)) {
    return fail("Unable to copy the backup: " + error.message());
  }
  // The length of the whole file, not of this piece: 100 bytes there before and a body of 50
  // answer 150.
  return file_length(file.get());
}

Outcome<RestoreCounts> restore_archive_blobs(const std::filesystem::path& folder,
                                             const BlobStore& store, std::string_view name,
                                             const std::vector<LocatedBlob>& blobs) {
  auto path = staged_path(folder, name);
  if (!path) return fail(path.error());
  const Fd archive = open_fd(path.value(), O_RDONLY);
  if (!archive.ok()) return fail("Unable to open the backup: " + system_text(errno));
  RestoreCounts counts;
  bool renamed_any = false;
  for (const LocatedBlob& blob : blobs) {
    // Held per blob, so a sync fetch waits for one picture, never for the whole restore.
    std::lock_guard guard(blob_write_lock());
    auto written = restore_one(archive.get(), store, blob);
    if (!written) {
      // Pictures restored before the failure stay in the store, so their new names are synced here
      // too.
      if (renamed_any) (void)store.io().sync_directory(store.directory());
      return fail(written.error());
    }
    if (written.value()) {
      ++counts.written;
      renamed_any = true;
    } else {
      ++counts.present;
    }
  }
  // One sync covers all the renames, and it is skipped when every picture was already present.
  if (renamed_any) (void)store.io().sync_directory(store.directory());
  return counts;
}

Outcome<Done> discard_staged_archive(const std::filesystem::path& folder, std::string_view name) {
  auto path = staged_path(folder, name);
  if (!path) return fail(path.error());
  // An archive that is already gone counts as discarded, so the call can be repeated.
  if (::unlink(path.value().c_str()) != 0 && errno != ENOENT) {
    return fail("Unable to remove the backup: " + system_text(errno));
  }
  return Done{};
}

}  // namespace tarno
