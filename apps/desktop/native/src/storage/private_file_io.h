// The file operations of the data paths' private files (conversion markers, the backup and the
// older library's copy, the swap), behind one replaceable interface so tests can make any single
// step fail and check that the library still opens with every row. POSIX shapes: -1 and errno on
// failure. The database engine's own file I/O does not pass through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>

namespace tarno {

class PrivateFileIo {
 public:
  virtual ~PrivateFileIo() = default;
  virtual int open(const std::filesystem::path& path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t write(int fd, const void* bytes, std::size_t size) = 0;
  virtual int fsync(int fd) = 0;
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual int unlink(const std::filesystem::path& path) = 0;
};

// The operations in use: the real system calls unless a test has put others in place.
PrivateFileIo& private_file_io();

// Test seam: `io` serves every data-path file operation while the object lives.
class ScopedPrivateFileIo {
 public:
  explicit ScopedPrivateFileIo(PrivateFileIo& io);
  ~ScopedPrivateFileIo();
  ScopedPrivateFileIo(const ScopedPrivateFileIo&) = delete;
  ScopedPrivateFileIo& operator=(const ScopedPrivateFileIo&) = delete;

 private:
  PrivateFileIo* previous_;
};

}  // namespace tarno
