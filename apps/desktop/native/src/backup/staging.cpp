// The staging folder, staged names, the streaming copy and the start-up sweep.
#include "backup/staging.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "storage/paths.h"

namespace tarno {
namespace {

// Names, locates, fills and clears the temporary archives of the backup area. One strict name
// pattern ties the parts together: new names are generated to fit it, a name from a caller must
// match it before it becomes a path, and the sweep deletes only what matches. The copy routine
// knows nothing of files; it works through read and write callbacks, for which the descriptor
// helpers have the matching error conventions.
bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

struct DigestDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

bool is_staged_name(std::string_view name) {
  // The length is tested first, which makes begin() + 32 valid: 32 digits and the 6 characters of
  // ".tarno" are 38. With only hex digits before the extension, a name cannot hold a path
  // separator.
  return name.size() == kStagedNameLength && name.ends_with(kStagedExtension) &&
         std::all_of(name.begin(), name.begin() + 32, is_lower_hex);
}

std::string system_text(int error) {
  return std::error_code(error, std::system_category()).message();
}

Outcome<std::filesystem::path> backup_dir_in(const std::filesystem::path& cache) {
  std::filesystem::path folder = cache / "backups";
  if (auto made = create_private_directories(folder); !made) {
    return fail("Unable to create the backup folder: " + made.error());
  }
  return folder;
}

Outcome<std::filesystem::path> backup_dir() {
  auto cache = application_cache_dir();
  if (!cache) return fail("Unable to find the cache folder: " + cache.error());
  return backup_dir_in(cache.value());
}

Outcome<std::pair<std::string, std::filesystem::path>> new_staged_archive(
    const std::filesystem::path& folder) {
  std::array<unsigned char, 16> random{};
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until all
  // 16 are there.
  while (filled < random.size()) {
    const ssize_t got = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("No randomness for a backup name: " + system_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name;
  name.reserve(kStagedNameLength);
  for (const unsigned char byte : random) {
    // The high half comes first: byte 0xA7 becomes "a7", and 16 bytes become 32 digits.
    name += kHex[byte >> 4];
    name += kHex[byte & 0x0F];
  }
  name += kStagedExtension;
  // The path is built before the name is moved out below. Nothing is created on disk here.
  std::filesystem::path path = folder / name;
  return std::pair{std::move(name), std::move(path)};
}

Outcome<std::filesystem::path> backup_archive_path(const std::filesystem::path& folder,
                                                   std::string_view name) {
  // This check keeps the joined path inside the folder, since ".." or "/" cannot pass it.
  if (!is_staged_name(name)) return fail(std::string(kNotABackupArchive));
  return folder / std::string(name);
}

std::error_code read_some_fd(int fd, std::span<std::uint8_t> into, std::size_t& got) {
  // Set before the first read so that a failure reports zero bytes. Zero without an error means
  // the end of the file.
  got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (errno != EINTR) return {errno, std::system_category()};
  }
}

std::error_code write_all_fd(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return std::make_error_code(std::errc::io_error);
    // A write may take only part of the bytes; the rest goes out in the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Outcome<std::string> copy_with_sha256(const ReadSome& read, const WriteAll* write,
                                      std::uint64_t n) {
  std::vector<std::uint8_t> buffer(kCopyPiece, 0);
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return fail("Unable to read a picture: SHA-256 is unavailable");
  }
  std::uint64_t remaining = n;
  while (remaining > 0) {
    // Never asks for more than is left, so the reader is not moved past the n bytes. For n =
    // 2,500,000 and full reads, the pieces are 1,048,576 twice and then 402,848.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kCopyPiece));
    std::size_t got = 0;
    if (auto error = read(std::span(buffer.data(), want), got)) {
      return fail("Unable to read a picture: " + error.message());
    }
    // The source ended before n bytes. Pieces already handed to the writer stay written, so
    // clearing up the output is left to the caller.
    if (got == 0) return fail(std::string(kPictureEndedEarly));
    // Only the `got` bytes of this read are hashed and written; the buffer may hold older data
    // after them.
    EVP_DigestUpdate(ctx.get(), buffer.data(), got);
    if (write != nullptr) {
      if (auto error = (*write)(std::span<const std::uint8_t>(buffer.data(), got))) {
        return fail("Unable to write the backup: " + error.message());
      }
    }
    remaining -= got;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // When n is 0 nothing is read, and the result is the SHA-256 of empty input.
  EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0x0F];
  }
  return hex;
}

// A name does not tell which run made it, so this has to finish before the current run stages an
// archive, or that one would be deleted too.
void sweep_stale_backup_files_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    // A staged name is plain ASCII, so a name that is not UTF-8 never passes. unlink never
    // removes a folder, and removes a link itself, never what it points to.
    if (is_staged_name(name)) (void)::unlink(entry.path().c_str());
  }
}

void sweep_stale_backup_files() {
  // Resolving the folder also creates it, so a first run sweeps an empty folder.
  auto folder = backup_dir();
  if (!folder) return;
  sweep_stale_backup_files_in(folder.value());
}

bool is_valid_backup_filename(std::string_view name) {
  // The shortest name that passes is "tarno-backup-.tarno", 19 bytes. "/" is not in the allowed
  // set, so the name stays a single path component.
  return name.size() <= 96 && name.starts_with("tarno-backup-") && name.ends_with(".tarno") &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == '_';
         });
}

}  // namespace tarno
