/*
 * Finds the models folder and reads, measures and writes what lies in it. Paths start from
 * models_root_dir, with packaged or source-tree copies as the fallback for the embedding and OCR
 * models. Writes go through create_private_dirs and then write_private_model_file, in that order,
 * because the file write does not create folders. Reports treat a missing or unreadable item as
 * absent or zero, while write_model_file passes failures back to its caller.
 */
#include "download/models_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef TARNO_NATIVE_SOURCE_DIR
// With this default the fallback paths are relative to the working directory.
#define TARNO_NATIVE_SOURCE_DIR "."
#endif

namespace fs = std::filesystem;

namespace tarno {

namespace {

// A relative value in either variable is ignored, since it would make the folder depend on where
// the program was started.
std::optional<fs::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home && home[0] == '/')
    return fs::path(home) / ".local/share";
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  const char* space = " \t\r\n\f\v";
  auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace

std::error_code write_private_model_file(const fs::path& path, std::string_view bytes) {
  // The mode here applies only when the file is created; fchmod also narrows a file that already
  // existed with wider rights.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {errno, std::generic_category()};
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may overwrite errno.
      std::error_code error(errno, std::generic_category());
      ::close(fd);
      return error;
    }
    // write may accept fewer bytes than asked, so the loop carries on from what was taken.
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return {errno, std::generic_category()};
  return {};
}

fs::path models_root_dir() {
  if (auto base = data_home()) return *base / "com.tarno.desktop" / "models";
  return fs::path(TARNO_NATIVE_SOURCE_DIR) / ".tarno-models" / "models";
}

// Recurses up to the nearest existing folder, then creates the missing ones on the way back down.
// Folders that already exist keep their rights.
std::error_code create_private_dirs(const fs::path& folder) {
  std::error_code error;
  if (folder.empty() || fs::is_directory(folder, error)) return {};
  if (auto parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto e = create_private_dirs(parent)) return e;
  }
  // EEXIST is accepted because another thread or process may create the folder between the check
  // and this call.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return {errno, std::generic_category()};
  return {};
}

Outcome<std::string> validate_model_relative_path(std::string_view relative) {
  std::string normal(relative);
  for (char& c : normal)
    if (c == '\\') c = '/';
  if (!normal.empty() && normal[0] == '/') return fail(kInvalidModelPath);
  // Catches "C:x" as well as "C:/x"; the leading-slash test above sees neither.
  if (normal.size() >= 2 && normal[1] == ':' &&
      ((normal[0] >= 'A' && normal[0] <= 'Z') || (normal[0] >= 'a' && normal[0] <= 'z')))
    return fail(kInvalidModelPath);
  std::size_t start = 0;
  while (start <= normal.size()) {
    auto end = normal.find('/', start);
    if (end == std::string::npos) end = normal.size();
    // Whole components are compared, so "a/../b" is refused while "a..b/c" passes.
    if (std::string_view(normal).substr(start, end - start) == "..") return fail(kInvalidModelPath);
    start = end + 1;
  }
  return normal;
}

std::uint64_t directory_size(const fs::path& folder) {
  std::uint64_t total = 0;
  std::error_code error;
  fs::directory_iterator it(folder, error), end;
  // A folder that does not exist ends here too, which is how an uninstalled group reports 0 bytes.
  if (error) return 0;
  for (; it != end; it.increment(error)) {
    if (error) break;
    struct stat info {};
    // An entry deleted since it was listed fails here and is left out of the sum.
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode))
      total += directory_size(it->path());
    else
      total += static_cast<std::uint64_t>(info.st_size);
  }
  return total;
}

fs::path resource_model_dir(std::string_view relative) {
  std::error_code error;
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    // An executable at /opt/app/bin/x looks in /opt/app/share/tarno.
    auto packaged = exe.parent_path().parent_path() / "share" / "tarno" / fs::path(relative);
    if (fs::exists(packaged, error)) return packaged;
  }
  return fs::path(TARNO_NATIVE_SOURCE_DIR) / fs::path(relative);
}

fs::path embedding_model_dir() {
  auto folder = models_root_dir() / "embeddings" / "all-MiniLM-L6-v2";
  std::error_code error;
  // This one file decides: if it is there, the whole folder is used even when other files are
  // missing from it.
  if (fs::exists(folder / "model_quantized.onnx", error)) return folder;
  return resource_model_dir("models/embeddings/all-MiniLM-L6-v2");
}

fs::path ocr_model_dir() {
  auto folder = models_root_dir() / "ocr" / "fallback";
  std::error_code error;
  if (fs::exists(folder / "text-detection.model", error)) return folder;
  return resource_model_dir("models/ocr/fallback");
}

// The stamp only records usage, so a failure to create the folder or write the file is dropped and
// never disturbs the caller.
void record_model_use(std::string_view stamp) {
  auto folder = models_root_dir() / "usage";
  if (create_private_dirs(folder)) return;
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count; it is stored as 0 because parse_model_stamp
  // accepts no minus sign.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  (void)write_private_model_file(folder / fs::path(stamp), std::to_string(ms < 0 ? 0 : ms));
}

std::optional<std::uint64_t> parse_model_stamp(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Requiring the end of the text refuses trailing characters: " +1700\n" gives 1700, but "12a",
  // "-5" and "++5" give none. A number beyond 64 bits sets the error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> read_model_last_use(std::string_view stamp) {
  auto text = read_text(models_root_dir() / "usage" / fs::path(stamp));
  if (!text) return std::nullopt;
  return parse_model_stamp(*text);
}

ModelInstallStatus model_install_status(const fs::path& root) {
  ModelInstallStatus status;
  status.root = root.string();
  std::error_code error;
  // Only existence counts here; contents are compared by file_matches_sha256.
  for (auto relative : kRequiredModelFiles)
    if (fs::exists(root / fs::path(relative), error)) ++status.installed_files;
  status.installed = status.installed_files == kRequiredModelFiles.size();
  if (auto text = read_text(root / "embeddings" / "release.json")) {
    // With exceptions turned off, malformed JSON yields a value that is not an object, and the
    // release simply stays unset.
    auto manifest = nlohmann::json::parse(*text, nullptr, false);
    if (manifest.is_object()) {
      auto release = manifest.find("release");
      if (release != manifest.end() && release->is_string())
        status.installed_release = release->get<std::string>();
    }
  }
  return status;
}

ModelDiskUsage model_disk_usage(const fs::path& root) {
  ModelDiskUsage usage;
  usage.root = root.string();
  usage.groups.embeddings = directory_size(root / "embeddings");
  usage.groups.ocr = directory_size(root / "ocr");
  usage.groups.llm = directory_size(root / "llm");
  return usage;
}

Status write_model_file(const fs::path& root, std::string_view relative,
                        std::string_view contents) {
  // Comes first so that a refused path leaves no folders behind.
  auto normal = validate_model_relative_path(relative);
  if (!normal) return normal.failure();
  auto target = root / fs::path(*normal);
  if (auto error = create_private_dirs(target.parent_path()))
    return fail("Unable to create model directory: " + error.message());
  if (auto error = write_private_model_file(target, contents))
    return fail("Unable to write model file: " + error.message());
  return done();
}

}  // namespace tarno
