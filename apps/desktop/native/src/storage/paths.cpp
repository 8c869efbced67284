// Data folders, private files and the one-time copy of the older library.
#include "storage/paths.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include <openssl/evp.h>

#include "core/private_folder.h"
#include "core/utf8.h"
#include "storage/connection.h"
#include "storage/private_file_io.h"

namespace fs = std::filesystem;

namespace tarno {
namespace {

// Works out where the library database lives, brings an older library over once, and writes files
// that only their owner can open. resolve_database_path leads: it makes the folder, then
// copy_older_database builds a staged file through SQLite or byte by byte and renames it into
// place. Failures travel back as Status or Outcome values carrying the system's or SQLite's text.
// Separately, sha256_hex turns a key into a digest of its trimmed, lower-cased form.
std::string system_error_text(int error) {
  return std::strerror(error);
}

Outcome<fs::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return fail(kUnknownPath);
  return fs::path(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the fallback under $HOME.
Outcome<fs::path> xdg_dir(const char* variable, const char* fallback) {
  // An empty or relative value falls through to $HOME, which is not consulted otherwise:
  // XDG_DATA_HOME=/data gives /data/com.tarno.desktop even when $HOME is unset.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  auto home = home_dir();
  if (!home) return home.failure();
  return home.value() / fallback;
}

// Owns one descriptor and closes it on scope exit; the negative result of a failed open is left
// alone. Copying is deleted because two owners would close the same number twice, perhaps after it
// had been reused.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// A write may accept fewer bytes than offered, so the view shrinks by what went out: of 10 bytes
// with 4 written, the next call offers the remaining 6. An interrupted call is repeated.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = private_file_io().write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return done();
}

// Results are ignored, so names that do not exist are no error. The journals go together with the
// file because SQLite could apply a stale one to a new file of the same name.
void remove_with_companions(const fs::path& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    private_file_io().unlink(file.string() + suffix);
  }
}

// Copies the older library through SQLite's backup API, so rows still in its write-ahead log
// come along; the older files are only read.
Status backup_older_database(const fs::path& older, const fs::path& into) {
  auto source = Connection::open(older, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!source) return source.failure();
  // Made before SQLite opens it, so the file starts with mode 0600 rather than the mode SQLite
  // would pick.
  if (auto made = ensure_private_file(into); !made) return made;
  auto target = Connection::open(into);
  if (!target) return target.failure();
  sqlite3_backup* backup = sqlite3_backup_init(target->handle(), "main", source->handle(), "main");
  if (!backup) return fail(target->error_message());
  // A count of -1 copies all remaining pages in one call, and success is SQLITE_DONE, not
  // SQLITE_OK. The finish call must follow whatever the step returned, because it releases the
  // backup handle.
  const int step = sqlite3_backup_step(backup, -1);
  const int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE || finish != SQLITE_OK) {
    return fail(target->error_message());
  }
  return done();
}

Status copy_older_database(const fs::path& older, const fs::path& database) {
  // Built beside the library and renamed into place, so an interruption never leaves a partial
  // clips.db that would stop the copy from being tried again.
  const fs::path staged = database_side_file(database, "db.older-copy");
  remove_with_companions(staged);
  // Starts as a failure so that a file without the SQLite header goes straight to the byte copy,
  // the route a failed backup also takes.
  Status copied = fail("");
  if (has_sqlite_header(older)) copied = backup_older_database(older, staged);
  if (!copied) {
    // Not a plain SQLite file (or the engine could not read it): keep its bytes as they are.
    remove_with_companions(staged);
    copied = copy_private_file(older, staged);
  }
  if (!copied) {
    remove_with_companions(staged);
    return copied;
  }
  // A write-ahead log left without its library would be replayed into the copy.
  private_file_io().unlink(database.string() + "-wal");
  private_file_io().unlink(database.string() + "-shm");
  if (private_file_io().rename(staged, database) != 0) {
    // Saved first, because the unlink calls in the clean-up may overwrite errno.
    const int error = errno;
    remove_with_companions(staged);
    return fail(system_error_text(error));
  }
  sync_directory(database.parent_path());
  return done();
}

// The end index is exclusive. Text made only of white space brings both indexes together and gives
// an empty string, which sha256_hex treats as no key.
std::u32string trim_unicode_space(std::u32string text) {
  const auto is_space = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

locale_t unicode_locale() {
  // Created once, on first use, and kept for the life of the process. Naming the locale keeps case
  // mapping independent of the process's own setting; the result is null when the system lacks it,
  // which both callers check.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

char32_t simple_lower(char32_t c) {
  // ASCII is mapped by arithmetic, 'A' (65) to 'a' (97), and needs no locale. Other characters
  // come back unchanged when the locale could not be loaded.
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t locale = unicode_locale();
  if (!locale) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

bool is_cased(char32_t c) {
  const locale_t locale = unicode_locale();
  if (c < 0x80 || !locale) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return iswupper_l(static_cast<wint_t>(c), locale) || iswlower_l(static_cast<wint_t>(c), locale);
}

// Full lower-casing: the one unconditional multi-character mapping (capital I with dot above)
// and the final form of capital sigma at the end of a word.
std::u32string unicode_lower(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == 0x0130) {
      out += U"i\u0307";
    } else if (c == 0x03A3) {
      // Neighbours are read from the source text, since `out` may already be longer. In "ΟΔΟΣ" the
      // sigma follows a letter and ends the text, so it becomes U+03C2; a sigma standing alone
      // becomes U+03C3.
      const bool after_letter = i > 0 && is_cased(text[i - 1]);
      const bool before_letter = i + 1 < text.size() && is_cased(text[i + 1]);
      out.push_back(after_letter && !before_letter ? char32_t{0x03C2} : char32_t{0x03C3});
    } else {
      out.push_back(simple_lower(c));
    }
  }
  return out;
}

}  // namespace

Outcome<fs::path> app_data_dir() {
  auto home = home_dir();
  if (!home) return home.failure();
  return home.value() / ".tarno";
}

Outcome<fs::path> database_file_path() {
  auto folder = app_data_dir();
  if (!folder) return folder.failure();
  return folder.value() / "clips.db";
}

Outcome<fs::path> application_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base.failure();
  return base.value() / kAppIdentifier;
}

Outcome<fs::path> application_cache_dir() {
  auto base = xdg_dir("XDG_CACHE_HOME", ".cache");
  if (!base) return base.failure();
  return base.value() / kAppIdentifier;
}

Outcome<fs::path> older_database_path() {
  auto folder = application_data_dir();
  if (!folder) return folder.failure();
  return folder.value() / "tarno.db";
}

fs::path database_side_file(const fs::path& database, std::string_view extension) {
  fs::path side = database;
  side.replace_extension(std::string(".") + std::string(extension));
  return side;
}

Outcome<fs::path> resolve_database_path() {
  auto database = database_file_path();
  if (!database) return database;
  // The folder has to exist before the copy, which stages its file inside it.
  if (auto made = create_private_directories(database->parent_path()); !made) {
    return fail("Unable to create database directory: " + made.error());
  }
  auto older = older_database_path();
  if (!older) return older.failure();
  const fs::path marker = database_side_file(database.value(), kMigrationMarkerExtension);
  // All three conditions must hold, so an existing library is never replaced here. A failed copy
  // leaves no clips.db behind, and the next call tries again.
  if (path_exists(older.value()) && !path_exists(database.value()) && !path_exists(marker)) {
    if (auto copied = copy_older_database(older.value(), database.value()); !copied) {
      return fail("Unable to migrate desktop database: " + copied.error());
    }
  }
  return database;
}

bool path_exists(const fs::path& path) {
  struct stat info;
  // stat follows symbolic links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &info) == 0;
}

bool has_sqlite_header(const fs::path& file) {
  const Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return false;
  std::array<char, 16> header{};
  if (::read(in.fd, header.data(), header.size()) != static_cast<ssize_t>(header.size())) {
    return false;
  }
  // The literal has 15 characters, so comparing 16 bytes includes its terminating zero. A file
  // shorter than 16 bytes was already refused above.
  return std::memcmp(header.data(), "SQLite format 3", 16) == 0;
}

// Walks from the root down: for /home/u/.tarno it tries /home, /home/u and then /home/u/.tarno.
// Only folders made by this call get the chmod inside the loop.
Status create_private_directories(const fs::path& folder) {
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) {
      ::chmod(current.c_str(), 0700);  // whatever the umask allowed
      continue;
    }
    const int error = errno;
    struct stat info;
    // An existing folder, or a link to one, is accepted. Any other existing entry is reported as
    // ENOTDIR, because "File exists" would hide the real obstacle.
    if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return fail(system_error_text(error == EEXIST ? ENOTDIR : error));
  }
  // The folder asked for is ours even when an older build or the user made it; its parents (the
  // home folder among them) are not.
  (void)narrow_private_folder(folder);
  return done();
}

Status write_private_file(const fs::path& file, std::string_view contents) {
  const fs::path staged = fs::path(file.string() + ".tmp");
  {
    // The mode given to open applies only when the file is created, so the fchmod that follows
    // also narrows a .tmp file left by an earlier run.
    const Fd out(private_file_io().open(staged, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.fd < 0) return fail(system_error_text(errno));
    ::fchmod(out.fd, 0600);
    if (auto written = write_all(out.fd, contents); !written) {
      private_file_io().unlink(staged);
      return written;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // pointing at incomplete content.
    if (private_file_io().fsync(out.fd) != 0) {
      const int error = errno;
      private_file_io().unlink(staged);
      return fail(system_error_text(error));
    }
  }
  if (private_file_io().rename(staged, file) != 0) {
    const int error = errno;
    private_file_io().unlink(staged);
    return fail(system_error_text(error));
  }
  sync_directory(file.parent_path());
  return done();
}

// Writes straight into the destination, so a failure can leave a partial file there. The caller
// has to remove it, as copy_older_database does with its staged file.
Status copy_private_file(const fs::path& from, const fs::path& to) {
  const Fd in(private_file_io().open(from, O_RDONLY | O_CLOEXEC, 0));
  if (in.fd < 0) return fail(system_error_text(errno));
  const Fd out(private_file_io().open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) return fail(system_error_text(errno));
  ::fchmod(out.fd, 0600);
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t got = private_file_io().read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    if (got == 0) break;
    if (auto written = write_all(out.fd, std::string_view(buffer.data(), got)); !written) {
      return written;
    }
  }
  if (private_file_io().fsync(out.fd) != 0) return fail(system_error_text(errno));
  return done();
}

Status ensure_private_file(const fs::path& file) {
  // O_EXCL makes creation fail on an existing file, and EEXIST then counts as success, so present
  // content and mode stay as they are.
  const Fd out(private_file_io().open(file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.fd < 0 && errno != EEXIST) return fail(system_error_text(errno));
  return done();
}

void sync_directory(const fs::path& folder) {
  // A rename is durable only once the folder holding the entry has been synced as well.
  const Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) ::fsync(dir.fd);
}

std::optional<std::string> sha256_hex(std::string_view key) {
  auto decoded = decode_utf8(key);
  // Text that is not UTF-8 cannot come from the pages; hash its bytes as they are.
  std::string normalised;
  if (decoded) {
    // Trimming and lower-casing come before hashing so that " Ab " and "ab" give the same digest.
    const std::u32string trimmed = trim_unicode_space(std::move(*decoded));
    if (trimmed.empty()) return std::nullopt;
    normalised = encode_utf8(unicode_lower(trimmed));
  } else {
    normalised = std::string(key);
  }
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(normalised.data(), normalised.size(), digest.data(), &length, EVP_sha256(),
                 nullptr) != 1 ||
      length != digest.size()) {
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const unsigned char byte : digest) {
    // The high four bits come first: 0xAF gives "af", and 32 bytes give 64 digits.
    hex.push_back(kHex[byte >> 4]);
    hex.push_back(kHex[byte & 0x0F]);
  }
  return hex;
}

}  // namespace tarno
