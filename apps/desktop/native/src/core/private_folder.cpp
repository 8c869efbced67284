// Narrowing a folder of ours to its owner.
#include "core/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace tarno {

Status narrow_private_folder(const std::filesystem::path& folder) {
  // Opened without following a link, so the mode changed is that of the folder looked at.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(folder.string() + " is not a folder: " + std::strerror(errno));
  struct stat st {};
  const bool ours = ::fstat(fd, &st) == 0 && st.st_uid == ::getuid();
  const bool narrowed = ours && ((st.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  ::close(fd);
  if (!ours) return fail(folder.string() + " belongs to another user");
  if (!narrowed) return fail("cannot make " + folder.string() + " private");
  return done();
}

}  // namespace tarno
