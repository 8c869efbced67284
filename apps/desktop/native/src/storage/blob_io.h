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

class BlobIo {
 public:
  struct Status {
    bool exists = false;
    bool regular_file = false;
    bool directory = false;
    std::uint64_t size = 0;
  };
  struct Entry {
    std::string name;
    bool regular_file = false;  // symbolic links are not followed
  };

  virtual ~BlobIo() = default;

  // Creates one folder, readable by the user alone. An existing path fails with file_exists.
  virtual std::error_code make_directory(const std::filesystem::path& path) = 0;
  // Follows symbolic links. A missing path (or a parent that is not a folder) is no error: the
  // answer then has exists = false.
  virtual std::error_code status(const std::filesystem::path& path, Status& out) = 0;
  // Creates or truncates a file readable by the user alone and opens it for writing.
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
  // A missing file fails with no_such_file_or_directory.
  virtual std::error_code read_file(const std::filesystem::path& path,
                                    std::vector<std::uint8_t>& out) = 0;
  // Entries that cannot be read are left out; "." and ".." never appear.
  virtual std::error_code list_directory(const std::filesystem::path& path,
                                         std::vector<Entry>& out) = 0;
};

// The real file system; shared, stateless and safe from any thread.
BlobIo& system_blob_io();

}  // namespace tarno
