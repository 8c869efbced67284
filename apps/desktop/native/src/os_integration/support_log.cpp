// The support log's file: its name rules, the download folder and the private write.
#include "os_integration/support_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "core/user_umask.h"

namespace tarno {
namespace {

// Chooses the folder for the support log and writes the log there with access for its owner alone.
// download_folder tries XDG_DOWNLOAD_DIR, then the user-dirs.dirs file, then Downloads under HOME,
// and creates the chosen folder if it is missing. The caller passes that folder to
// save_support_log, which checks name and size again, writes the file and answers its canonical
// path. Unset and empty variables are treated alike, and a relative folder in a variable is passed
// over.
constexpr std::string_view kPrefix = "tarno-support-logs-";
constexpr std::string_view kSuffix = ".log";
constexpr const char* kFolderUnavailable = "The Downloads folder is unavailable.";

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" as xdg-user-dirs writes it: a quoted value, "$HOME/" the
// only expansion.
std::string download_dir_from_user_dirs(const std::string& home) {
  std::string config = env_text("XDG_CONFIG_HOME");
  if (config.empty() || config.front() != '/') config = home + "/.config";
  std::ifstream file(config + "/user-dirs.dirs");
  std::string line;
  std::string found;
  while (std::getline(file, line)) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const auto end = line.rfind('"');
    // The key is 18 characters long with its opening quote at 17. If that is the last quote in the
    // line, end is 17 and the length below would wrap.
    if (end <= key.size() - 1) continue;
    std::string value = line.substr(key.size(), end - key.size());
    if (value.rfind("$HOME", 0) == 0) {
      // Drops the five characters of "$HOME": with home "/home/u", "$HOME/Downloads" becomes
      // "/home/u/Downloads".
      value = home + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      continue;
    }
    // The loop goes on, so the last usable assignment wins, as it would if a shell read the file.
    found = value;
  }
  return found;
}

}  // namespace

bool is_support_log_name(std::string_view name) {
  // Prefix and suffix cannot overlap, so the shortest name is 19 + 4 = 23 bytes; 96 is still
  // allowed.
  if (name.size() < kPrefix.size() || name.size() > 96) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.size() < kSuffix.size() || name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  // No slash is in this set, so the name stays a single component below the folder.
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

Outcome<std::filesystem::path> download_folder() {
  const std::string home = env_text("HOME");
  std::string folder = env_text("XDG_DOWNLOAD_DIR");
  if (folder.empty() || folder.front() != '/') {
    if (home.empty() || home.front() != '/') return fail(kFolderUnavailable);
    folder = download_dir_from_user_dirs(home);
    if (folder.empty()) folder = home + "/Downloads";
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    // A user folder, made as the user's own tools would make it.
    if (errno != ENOENT || ::mkdir(folder.c_str(), 0777 & ~user_umask()) != 0) {
      return fail(kFolderUnavailable);
    }
  } else if (!S_ISDIR(info.st_mode)) {
    return fail(kFolderUnavailable);
  }
  return std::filesystem::path(folder);
}

Outcome<std::string> save_support_log(const std::filesystem::path& folder,
                                      const std::string& filename, std::string_view contents) {
  if (!is_support_log_name(filename)) return fail("The diagnostic log filename is invalid.");
  if (contents.size() > kSupportLogLimit) {
    return fail("The diagnostic log is too large to export.");
  }
  const std::filesystem::path target = folder / filename;
  constexpr const char* kNotSaved = "Tarno could not save the diagnostic log.";
  // O_TRUNC replaces an earlier log of the same name, while O_NOFOLLOW makes the open fail if that
  // name is a symbolic link.
  const int fd =
      ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(kNotSaved);
  // The mode given to open counts only for a new file; an existing one is narrowed here, before
  // the first byte is written.
  bool written = ::fchmod(fd, 0600) == 0;
  std::size_t at = 0;
  while (written && at < contents.size()) {
    const ssize_t put = ::write(fd, contents.data() + at, contents.size() - at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      written = false;
      break;
    }
    // A write may take only part: after 60 of 100 bytes the next round starts at 60 with 40 left.
    at += static_cast<std::size_t>(put);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) written = false;
  if (!written) return fail(kNotSaved);
  char resolved[PATH_MAX];
  if (::realpath(target.c_str(), resolved) == nullptr) {
    return fail("Tarno saved the log but could not resolve its location.");
  }
  return std::string(resolved);
}

}  // namespace tarno
