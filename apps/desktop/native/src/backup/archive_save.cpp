// Saving a staged archive: renameat2 with RENAME_NOREPLACE, since a plain rename silently
// replaces a file that appeared after a free name was chosen.
#include "backup/archive_save.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "backup/staging.h"

namespace tarno {
namespace {

constexpr std::string_view kCouldNotSave = "Tarno could not save the backup: ";

// Places `from` at `to` only when nothing is there; answers the error number (0 on success).
// File systems without RENAME_NOREPLACE get the same guarantee from link, which never replaces.
int place_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS) return error;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  (void)::unlink(from.c_str());
  return 0;
}

// Tries the plain name, then "-2", "-3", … until one is free; stops at any other failure.
Outcome<std::filesystem::path> place_under_free_name(const std::filesystem::path& from,
                                                     const std::filesystem::path& downloads,
                                                     std::string_view filename, int& error) {
  std::string_view stem = filename;
  while (stem.ends_with(kStagedExtension)) stem.remove_suffix(kStagedExtension.size());
  for (unsigned long n = 1;; ++n) {
    const std::filesystem::path target =
        downloads /
        (n == 1 ? std::string(filename)
                : std::string(stem) + "-" + std::to_string(n) + std::string(kStagedExtension));
    error = place_without_replacing(from, target);
    if (error == 0) return target;
    if (error != EEXIST) return fail(system_text(error));
  }
}

// The staged file copied into a new hidden file of the Downloads folder, synced.
Outcome<std::filesystem::path> copy_beside(const std::filesystem::path& staged,
                                           const std::filesystem::path& downloads) {
  auto fresh = new_staged_archive(downloads);
  if (!fresh) return fail(fresh.error());
  const std::filesystem::path temporary = downloads / ("." + fresh.value().first + ".part");
  const int in = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return fail(system_text(errno));
  const int out =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return fail(system_text(error));
  }
  std::vector<std::uint8_t> buffer(kCopyPiece);
  std::error_code error;
  for (;;) {
    std::size_t got = 0;
    if ((error = read_some_fd(in, buffer, got)) || got == 0) break;
    if ((error = write_all_fd(out, std::span(buffer.data(), got)))) break;
  }
  if (!error && ::fsync(out) != 0) error = {errno, std::system_category()};
  if (::close(out) != 0 && !error) error = {errno, std::system_category()};
  ::close(in);
  if (error) {
    (void)::unlink(temporary.c_str());
    return fail(error.message());
  }
  return temporary;
}

}  // namespace

Outcome<std::string> save_staged_archive(const std::filesystem::path& folder,
                                         const std::filesystem::path& downloads,
                                         std::string_view name, std::string_view filename) {
  if (!is_valid_backup_filename(filename)) return fail("The backup filename is invalid.");
  auto staged = backup_archive_path(folder, name);
  if (!staged) return fail(staged.error());

  int error = 0;
  auto moved = place_under_free_name(staged.value(), downloads, filename, error);
  if (moved) return moved.value().string();
  // Another file system (or any other refusal of the rename): copy, then place the copy the
  // same way. The staged file stays until the copy is in place.
  auto copy = copy_beside(staged.value(), downloads);
  if (!copy) return fail(std::string(kCouldNotSave) + copy.error());
  auto placed = place_under_free_name(copy.value(), downloads, filename, error);
  if (!placed) {
    (void)::unlink(copy.value().c_str());
    return fail(std::string(kCouldNotSave) + placed.error());
  }
  (void)::unlink(staged.value().c_str());
  return placed.value().string();
}

}  // namespace tarno
