// Drag-out of file and image clips: the prepared files, the export names and the clean-up.
#include "os_integration/drag_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "clipboard/image.h"
#include "core/base64.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "core/utf8.h"
#include "storage/paths.h"

namespace tarno {

namespace fs = std::filesystem;

namespace {

// The image decoder may use at most 512 MiB for the pixels it checks: 4 bytes a pixel.
constexpr std::uint64_t kDragImageMaxPixels = (512ull << 20) / 4;
// How often a waiting clean-up looks at the clock again.
constexpr std::chrono::milliseconds kCleanupCheck{500};

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Takes code points, not bytes, so wide spaces such as U+3000 count as well. The zero-width space
// U+200B is not in the set and stays in a name.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// For text made only of white space, `first` ends up at the end and `last` at the beginning, so
// the comparison fails and the result is empty instead of an invalid range.
std::u32string trim_white_space(std::u32string text) {
  const auto first = std::find_if_not(text.begin(), text.end(), is_white_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_white_space).base();
  return first < last ? std::u32string(first, last) : std::u32string();
}

std::u32string trim_trailing(std::u32string text, char32_t c) {
  while (!text.empty() && text.back() == c) text.pop_back();
  return text;
}

std::u32string trim_trailing_white_space(std::u32string text) {
  while (!text.empty() && is_white_space(text.back())) text.pop_back();
  return text;
}

// Counts as UTF-16 does: a character above U+FFFF takes a surrogate pair, so "a" followed by
// U+1F600 is 3 units although it is 2 code points.
std::size_t units_of(std::u32string_view text) {
  std::size_t units = 0;
  for (char32_t c : text) units += c > 0xFFFF ? 2 : 1;
  return units;
}

// Valid UTF-8 is decoded as it is. Anything else goes through the lossy conversion first, so
// callers get text to work on and need no error path for a badly encoded name.
std::u32string code_points_of(std::string_view text) {
  if (auto decoded = decode_utf8(text)) return std::move(*decoded);
  return decode_utf8(utf8_lossy(text)).value_or(std::u32string());
}

// The names Windows keeps for devices; refused here too, so a name means the same everywhere the
// file may travel.
bool is_device_name(std::u32string_view stem) {
  std::string upper;
  for (char32_t c : stem) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    // A character outside ASCII rules out a device name, and leaving here also keeps the narrowing
    // to `char` below free of loss.
    if (c > 0x7F) return false;
    upper.push_back(static_cast<char>(c));
  }
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Exactly four characters are needed: "com1" and "LPT0" match, while "COM10" and "COM" do not.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// Creates the file and writes all of `bytes`, or leaves no file behind: each failure after the
// open removes what was written. O_EXCL makes an existing file an error instead of overwriting it,
// so the removal cannot hit a file that was there before.
Status write_new_file(const fs::path& file, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(errno_text(errno));
  ::fchmod(fd, 0600);
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
    // A signal may interrupt the call before anything is written; the same range is then tried
    // again.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in for it. The value is saved first
      // because close and unlink may overwrite errno.
      const int error = wrote < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(file.c_str());
      return fail(errno_text(error));
    }
    at += static_cast<std::size_t>(wrote);
  }
  // Some file systems report a failed write only at close, so success is not answered before close
  // has succeeded.
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return fail(errno_text(error));
  }
  return done();
}

// A folder of its own named by the nanoseconds since 1970; a name taken by an export of the same
// instant moves on by a nanosecond.
Outcome<fs::path> make_export_folder(const fs::path& exports, std::int64_t nanoseconds) {
  // mkdir both tests and takes the name in one step, so two exports cannot get the same folder.
  // Only EEXIST moves on to the next number; other errors, such as a full disk, end the search at
  // once.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path folder = exports / std::to_string(nanoseconds + attempt);
    if (::mkdir(folder.c_str(), 0700) == 0) {
      ::chmod(folder.c_str(), 0700);
      return folder;
    }
    if (errno != EEXIST) return fail(errno_text(errno));
  }
  return fail(errno_text(EEXIST));
}

// Compares whole path components, so a sibling such as `drag-exports2` does not pass for
// `drag-exports`. The file must also lie below a subfolder: `drag-exports/17/a.png` is accepted,
// `drag-exports/tarno-drag.png` is not, which protects the shared icon. Both paths must be
// canonical, since ".." and links are not resolved here.
bool strictly_inside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (const auto& part : folder) {
    if (inner == path.end() || *inner != part) return false;
    ++inner;
  }
  return inner != path.end() && path.parent_path() != folder;
}

}  // namespace

Outcome<fs::path> drag_export_dir() {
  auto cache = application_cache_dir();
  if (!cache) return fail("No cache directory: " + cache.error());
  const fs::path exports = cache.value() / "drag-exports";
  if (auto made = create_private_directories(exports); !made) {
    return fail("Unable to create drag cache: " + made.error());
  }
  return exports;
}

Outcome<bridge::DragFile> prepare_drag_file(std::string_view path) {
  std::error_code ec;
  // Resolving links first means that the type check, the length check and the path handed to the
  // drag all concern the same real file. It fails when the file does not exist.
  const fs::path resolved = fs::canonical(fs::path(path), ec);
  if (ec) return fail("The source file is unavailable: " + ec.message());
  if (!fs::is_regular_file(resolved, ec)) return fail("The drag source is not a file");
  // The limit includes the terminating zero, so a path of 4095 bytes is the longest accepted.
  if (resolved.native().size() >= kDragPathLimitBytes) {
    return fail("This file's path is too long to drag. Open its folder instead.");
  }
  auto exports = drag_export_dir();
  if (!exports) return exports.failure();
  const fs::path icon = exports.value() / kDragIconName;
  struct stat info;
  // An icon that is already there is used as it is. The embedded picture is written only when the
  // lookup fails, so later drags do not rewrite it.
  if (::lstat(icon.c_str(), &info) != 0) {
    const auto png = drag_icon_png();
    if (auto written = write_private_file(
            icon, std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
        !written) {
      return fail("Unable to prepare drag icon: " + written.error());
    }
  }
  return bridge::DragFile{resolved.string(), icon.string()};
}

Outcome<bridge::DragFile> prepare_drag_image(std::string_view data_url,
                                             std::string_view file_name) {
  const std::size_t comma = data_url.find(',');
  if (comma == std::string_view::npos) return fail("Expected a data URL image");
  const std::string_view header = data_url.substr(0, comma);
  if (header.size() < 11 || !header.starts_with("data:image/") || !header.ends_with(";base64")) {
    return fail("Only base64 image data can be dragged as an image");
  }
  // The size of the text is checked before decoding and the size of the bytes after it, so an
  // oversized image is refused before the more costly step that follows.
  const std::string_view text = data_url.substr(comma + 1);
  if (text.size() > kDragImageBase64Limit)
    return fail("Image is too large to prepare for dragging");
  auto bytes = base64_decode(text);
  if (!bytes) return fail("Unable to decode drag image: the data is not valid base64");
  if (bytes->size() > kDragImageByteLimit) {
    return fail("Image is too large to prepare for dragging");
  }
  // The decoded picture is only a test that the data really is an image within the pixel limit. It
  // is dropped, and the original bytes are what gets written later.
  if (auto picture = decode_image(*bytes, kDragImageMaxPixels); !picture) {
    return fail("Unable to decode drag image: " + picture.error());
  }
  const auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  if (since_1970.count() < 0) {
    return fail("Unable to timestamp drag export: the system time is before 1970");
  }
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  // Nothing is created on disk before this point, so data refused by the checks above leaves no
  // folder to clean up.
  auto exports = drag_export_dir();
  if (!exports) return exports.failure();
  auto folder = make_export_folder(exports.value(), nanoseconds);
  if (!folder) return fail("Unable to create drag export: " + folder.error());
  std::string name = sanitize_drag_file_name(file_name);
  // The name is already limited to 255 bytes, but a deep cache folder can still push the whole
  // path to the limit. The short name keeps the extension: "holiday.jpg" becomes "Tarno.jpg", and
  // a name without a dot becomes "Tarno.png".
  if ((folder.value() / name).native().size() >= kDragPathLimitBytes) {
    const std::size_t dot = name.rfind('.');
    name = "Tarno." + (dot == std::string::npos ? std::string("png") : name.substr(dot + 1));
  }
  const fs::path file = folder.value() / name;
  // A failed write has removed its own file, so the new folder is empty and rmdir can take it
  // away.
  if (auto written = write_new_file(file, *bytes); !written) {
    ::rmdir(folder.value().c_str());
    return fail("Unable to prepare drag image: " + written.error());
  }
  return bridge::DragFile{file.string(), file.string()};
}

Status schedule_drag_export_cleanup(std::string_view path, const Clock& clock) {
  std::error_code ec;
  const fs::path file = fs::canonical(fs::path(path), ec);
  if (ec) return fail("Unable to resolve drag export: " + ec.message());
  auto exports = drag_export_dir();
  if (!exports) return fail("Unable to resolve drag cache: " + exports.error());
  // The cache folder is resolved too, because `file` is: if a part of the cache path is a link,
  // the unresolved folder would not match the start of the resolved file.
  const fs::path cache = fs::canonical(exports.value(), ec);
  if (ec) return fail("Unable to resolve drag cache: " + ec.message());
  if (!strictly_inside(file, cache)) {
    return fail("Refusing to clean a file outside the drag cache");
  }
  const auto due = clock.now() + kDragExportLifetime;
  // The thread holds `clock` by reference, so the clock must outlive it. The path and the due time
  // are copied.
  const Status started = thread_registry().run("tarno-drag-clean", [file, due, &clock] {
    // Waits in steps of at most 500 ms and reads the clock after each, so a clock that jumps ahead
    // ends the wait early. Rounding the remainder up avoids waits of zero: with 0.3 ms left it
    // rests for 1 ms.
    for (auto now = clock.now(); now < due; now = clock.now()) {
      // The application's end leaves the export to the next start's sweep.
      if (!rest_unless_stopped(std::min<std::chrono::milliseconds>(
              kCleanupCheck, std::chrono::ceil<std::chrono::milliseconds>(due - now)))) {
        return;
      }
    }
    std::error_code ignored;
    fs::remove(file, ignored);
    ::rmdir(file.parent_path().c_str());  // only when empty
  });
  // A thread that cannot be started is only logged and the answer is still success, since the drag
  // itself has already ended.
  if (!started) log_diagnostic("drag", started.error());
  return done();
}

std::string replace_file_name_reserved_chars(std::string_view name) {
  std::u32string text = code_points_of(name);
  for (char32_t& c : text) {
    // The slash is among the replaced characters, so the result cannot name another folder: "a/b"
    // becomes "a-b".
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
        std::u32string_view(U"\"*/:<>?\\|").find(c) != std::u32string_view::npos) {
      c = U'-';
    }
  }
  return encode_utf8(text);
}

std::string truncate_utf16_len(std::string_view text, std::size_t max_units,
                               std::size_t max_bytes) {
  std::size_t units = 0;
  std::size_t bytes = 0;
  std::u32string kept;
  for (char32_t c : code_points_of(text)) {
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    // Stops at the first character that does not fit instead of looking for a smaller one, so the
    // result is a true prefix. With 3 units allowed, two characters of 2 units each give only the
    // first, and one unit stays unused.
    if (units + width > max_units || bytes + length > max_bytes) break;
    units += width;
    bytes += length;
    kept.push_back(c);
  }
  return encode_utf8(kept);
}

std::string sanitize_drag_file_name(std::string_view name) {
  static const std::string kFallback = "Tarno image.png";
  // Reserved characters are replaced before trimming, so a leading tab has already become a hyphen
  // and stays, while ordinary spaces around the name go.
  std::u32string text = trim_white_space(code_points_of(replace_file_name_reserved_chars(name)));
  const auto first = text.find_first_not_of(U'.');
  // True for an empty name as well as for one made only of dots, such as "..", which would
  // otherwise point to the parent folder.
  if (first == std::u32string::npos) return kFallback;
  text = trim_trailing(text.substr(first), U'.');
  if (text.empty()) return kFallback;
  // Only the part before the first dot counts, without surrounding spaces: "con.tar.gz" and "nul
  // .png" both give the fallback, while "console.png" is kept.
  if (is_device_name(trim_white_space(text.substr(0, text.find(U'.'))))) return kFallback;
  const std::string whole = encode_utf8(text);
  // Both limits are needed: 90 CJK characters with ".png" are only 94 units, yet 274 bytes.
  if (units_of(text) <= kDragNameLimitUnits && whole.size() <= kDragNameLimitBytes) return whole;
  const std::size_t dot = text.rfind(U'.');
  if (dot != std::u32string::npos && dot != 0 && text.size() - dot - 1 <= 8) {
    const std::u32string extension = text.substr(dot + 1);
    const std::string extension_text = encode_utf8(extension);
    // The stem gets what the dot and the extension leave. For 100 letters and ".png" that is 96 -
    // 1 - 3 = 92 units, so the result has 96. An extension of 8 characters takes at most 16 units
    // and 32 bytes, so neither subtraction can go below zero.
    std::u32string stem = code_points_of(truncate_utf16_len(
        encode_utf8(text.substr(0, dot)), kDragNameLimitUnits - 1 - units_of(extension),
        kDragNameLimitBytes - 1 - extension_text.size()));
    // The cut may fall just behind a space or a dot, so the end of the stem is trimmed again.
    stem = trim_trailing(trim_trailing_white_space(std::move(stem)), U'.');
    return encode_utf8(stem) + "." + extension_text;
  }
  // Without a dot, or with more than 8 characters after the last one, there is no extension worth
  // keeping and the name is cut as a whole.
  std::u32string cut =
      code_points_of(truncate_utf16_len(whole, kDragNameLimitUnits, kDragNameLimitBytes));
  return encode_utf8(trim_trailing(trim_trailing_white_space(std::move(cut)), U'.'));
}

}  // namespace tarno
