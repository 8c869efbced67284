// The file operations the blob store is built from, behind one interface so tests can make any
// single step fail and check what a reader would see afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tarno {

// The largest blob the store reads or writes, so that a planted file (sparse, or growing) cannot
// make a read unbounded.
inline constexpr std::uint64_t kMaxBlobBytes = std::uint64_t{1} << 30;

// "Not a regular file": what a read of a symbolic link, folder, FIFO or device answers.
std::error_code not_a_regular_file();

class BlobIo {
 public:
  struct Status {
    bool exists = false;
    bool regular_file = false;  // never for a symbolic link
    bool directory = false;     // also a symbolic link to a folder
    std::uint64_t size = 0;
  };
  struct Entry {
    std::string name;
    bool regular_file = false;  // symbolic links are not followed
  };

  virtual ~BlobIo() = default;

  // Creates one folder, readable by the user alone. An existing path fails with file_exists.
  virtual std::error_code make_directory(const std::filesystem::path& path) = 0;
  // Does not follow a symbolic link, except to tell whether it leads to a folder. A missing path
  // (or a parent that is not a folder) is no error: the answer then has exists = false.
  virtual std::error_code status(const std::filesystem::path& path, Status& out) = 0;
  // Creates a new file readable by the user alone and opens it for writing. Anything already at
  // the path, a symbolic link included, fails with file_exists and is left as it is.
  virtual std::error_code open_for_write(const std::filesystem::path& path, int& fd) = 0;
  // Writes some of the bytes (possibly fewer than asked) and says how many.
  virtual std::error_code write(int fd, std::span<const std::uint8_t> bytes,
                                std::size_t& written) = 0;
  virtual std::error_code sync(int fd) = 0;
  virtual std::error_code close(int fd) = 0;
  // Replaces `to` in one step.
  virtual std::error_code rename(const std::filesystem::path& from,
                                 const std::filesystem::path& to) = 0;
  // Makes a rename inside the folder survive a power cut.
  virtual std::error_code sync_directory(const std::filesystem::path& path) = 0;
  // A missing file fails with no_such_file_or_directory; callers decide what that means.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // A missing file fails with no_such_file_or_directory; a symbolic link, or anything but a
  // regular file, fails without being read (a FIFO does not block); a file over kMaxBlobBytes
  // fails with file_too_large. Reads at most the size the file had when opened.
  virtual std::error_code read_file(const std::filesystem::path& path,
                                    std::vector<std::uint8_t>& out) = 0;
  // Entries that cannot be read are left out; "." and ".." never appear.
  virtual std::error_code list_directory(const std::filesystem::path& path,
                                         std::vector<Entry>& out) = 0;
};

// The real file system; shared, stateless and safe from any thread.
BlobIo& system_blob_io();

}  // namespace tarno
