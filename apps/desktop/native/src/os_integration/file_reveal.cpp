// Inspecting, revealing and opening the user's files.
#include "os_integration/file_reveal.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/utf8.h"
#include "os_integration/programs.h"
#include "platform/file_opener.h"

namespace tarno {

// Turns a path into facts for the pages, and shows or opens an existing regular file. For the
// latter, reveal_or_open_file reduces the path to its canonical form and asks opening_would_run
// about the result, so the name and mode that count are those of the link's target. A reveal
// request or a file that would run goes to select_file, which tries the file manager and falls
// back on xdg-open for the folder. No state is kept between calls, and services.files may be null,
// so each use tests for it.
void encode_fields(bridge::ObjectWriter& out, const FileInspection& r) {
  out.field("exists", r.exists)
      .field("bytes", r.bytes)
      .field("isFile", r.is_file)
      .field("extension", r.extension);
}

std::optional<std::string> path_extension(std::string_view path) {
  if (path.empty() || path.back() == '/') return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
  // "archive.tar.gz" gives "gz", ".bashrc" has its only dot at 0 and gives none, and "notes."
  // gives an empty string, which is not the same as none.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

FileInspection inspect_path(const std::string& path) {
  FileInspection out;
  // Read from the text alone, before stat: a missing "a/b.txt" still reports "txt", with exists
  // false and no bytes.
  out.extension = path_extension(path);
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return out;
  out.exists = true;
  out.bytes = static_cast<std::uint64_t>(info.st_size);
  out.is_file = S_ISREG(info.st_mode);
  return out;
}

std::optional<std::string> resolve_existing_file(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat info {};
  if (::stat(resolved, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return std::string(resolved);
}

namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  // Without this check the subtraction below would wrap for a text shorter than the tail.
  if (text.size() < tail.size()) return false;
  return ::strncasecmp(text.data() + text.size() - tail.size(), tail.data(), tail.size()) == 0;
}

// ELF binaries and scripts with an interpreter line, whatever their name says.
bool starts_like_a_program(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
  // terminal from becoming ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  std::array<char, 4> head{};
  const ssize_t got = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (got >= 4 && std::memcmp(head.data(),
                              "\x7f"
                              "ELF",
                              4) == 0)
    return true;
  // A file of just two bytes can still match here; a failed read gives -1 and matches neither
  // test.
  return got >= 2 && head[0] == '#' && head[1] == '!';
}

// The folder's own opener, for a desktop whose file manager does not take requests.
bool open_folder(const std::string& file) {
  const auto xdg_open = find_program("xdg-open", current_path_list());
  if (!xdg_open) return false;
  // The path comes in canonical, so a slash is there. For "/notes.txt" it is at 0 and the cut
  // would be empty, hence "/"; "/srv/a/b.txt" gives "/srv/a".
  const auto slash = file.rfind('/');
  const std::string folder = slash == 0 ? "/" : file.substr(0, slash);
  return start_detached({*xdg_open, folder});
}

bool select_file(Services& services, const std::string& file) {
  if (services.files != nullptr && services.files->select_in_file_manager(file)) return true;
  return open_folder(file);
}

}  // namespace

bool opening_would_run(Services& services, const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return true;  // unknown: never open blind
  // One execute bit of the three is enough, even if it does not apply to the current user.
  if ((info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0) return true;
  if (ends_with_ignoring_case(path, ".desktop")) return true;
  if (starts_like_a_program(path)) return true;
  return services.files != nullptr && services.files->runs_as_program(path);
}

bool reveal_or_open_file(Services& services, const std::string& path, bool reveal) {
  const auto file = resolve_existing_file(path);
  if (!file) return false;
  // A program is never started by opening it: running code asks the user first, elsewhere.
  if (reveal || opening_would_run(services, *file)) return select_file(services, *file);
  return services.files != nullptr && services.files->open_with_default_application(*file);
}

}  // namespace tarno
