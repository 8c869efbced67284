// The real system calls behind the data paths' private files.
#include "storage/private_file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace tarno {
namespace {

// Passes each file operation straight to its system call, so results and errno reach the caller
// unchanged. One process-wide atomic pointer, at first set to the system object, decides which
// implementation private_file_io() returns. ScopedPrivateFileIo swaps in another and restores the
// earlier one when destroyed.
class SystemPrivateFileIo final : public PrivateFileIo {
 public:
  int open(const std::filesystem::path& path, int flags, mode_t mode) override {
    return ::open(path.c_str(), flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    return ::write(fd, bytes, size);
  }
  int fsync(int fd) override { return ::fsync(fd); }
  int rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return ::rename(from.c_str(), to.c_str());
  }
  int unlink(const std::filesystem::path& path) override { return ::unlink(path.c_str()); }
};

SystemPrivateFileIo system_io;
std::atomic<PrivateFileIo*> current{&system_io};

}  // namespace

PrivateFileIo& private_file_io() {
  return *current.load();
}

ScopedPrivateFileIo::ScopedPrivateFileIo(PrivateFileIo& io) : previous_(current.exchange(&io)) {}

// Nested scopes must end in reverse order, or a replaced object becomes current again.
ScopedPrivateFileIo::~ScopedPrivateFileIo() {
  current.store(previous_);
}

}  // namespace tarno
