// Blob file operations on the real file system, as plain POSIX calls.
#include "storage/blob_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tarno {
namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class BlobIoCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "blob_io"; }
  std::string message(int) const override { return "Not a regular file"; }
};

class SystemBlobIo final : public BlobIo {
 public:
  std::error_code make_directory(const std::filesystem::path& path) override {
    if (::mkdir(path.c_str(), 0700) != 0) return last_error();
    return {};
  }

  std::error_code status(const std::filesystem::path& path, Status& out) override {
    out = Status{};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return {};
      return last_error();
    }
    out.exists = true;
    out.regular_file = S_ISREG(info.st_mode);
    out.directory = S_ISDIR(info.st_mode);
    out.size = static_cast<std::uint64_t>(info.st_size);
    if (S_ISLNK(info.st_mode)) {
      // A blob folder may be a link to a folder elsewhere; a blob file never is.
      struct stat target {};
      out.directory = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
      out.size = 0;
    }
    return {};
  }

  std::error_code open_for_write(const std::filesystem::path& path, int& fd) override {
    // Never through a link, and never into a file someone else prepared.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    // Whatever the umask took away.
    if (::fchmod(fd, 0600) != 0) {
      std::error_code error = last_error();
      ::close(fd);
      fd = -1;
      return error;
    }
    return {};
  }

  std::error_code write(int fd, std::span<const std::uint8_t> bytes,
                        std::size_t& written) override {
    written = 0;
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), SSIZE_MAX);
    const ssize_t n = ::write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) return {};
      return last_error();
    }
    written = static_cast<std::size_t>(n);
    return {};
  }

  std::error_code sync(int fd) override {
    if (::fsync(fd) != 0) return last_error();
    return {};
  }

  std::error_code close(int fd) override {
    // Linux releases the descriptor even when close reports EINTR, so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
  }

  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code sync_directory(const std::filesystem::path& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::error_code error;
    if (::fsync(fd) != 0) error = last_error();
    ::close(fd);
    return error;
  }

  std::error_code remove(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  std::error_code read_file(const std::filesystem::path& path,
                            std::vector<std::uint8_t>& out) override {
    out.clear();
    // No link is followed and opening a FIFO does not wait for a writer; only a regular file is
    // then read at all.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ELOOP ? not_a_regular_file() : last_error();
    std::error_code error;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      error = last_error();
    } else if (!S_ISREG(info.st_mode)) {
      error = not_a_regular_file();
    } else if (static_cast<std::uint64_t>(info.st_size) > kMaxBlobBytes) {
      error = std::make_error_code(std::errc::file_too_large);
    } else {
      // Blob files change only by a rename, so the size at opening is the whole file; a file
      // that grows meanwhile is not ours and is read no further.
      std::size_t filled = 0;
      out.resize(static_cast<std::size_t>(info.st_size));
      while (filled < out.size()) {
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
          if (errno == EINTR) continue;
          error = last_error();
          break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
      }
      out.resize(error ? 0 : filled);
    }
    ::close(fd);
    return error;
  }

  std::error_code list_directory(const std::filesystem::path& path,
                                 std::vector<Entry>& out) override {
    out.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return last_error();
    while (const dirent* entry = ::readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      bool regular = entry->d_type == DT_REG;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        regular = S_ISREG(info.st_mode);
      }
      out.push_back(Entry{entry->d_name, regular});
    }
    ::closedir(dir);
    return {};
  }
};

}  // namespace

std::error_code not_a_regular_file() {
  static const BlobIoCategory category;
  return {1, category};
}

BlobIo& system_blob_io() {
  static SystemBlobIo io;
  return io;
}

}  // namespace tarno
