// Safe names for received files and their placement without replacing anything.
#include "transfer/transfer_names.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <array>
#include <mutex>

namespace tarno {
namespace {

// Makes an offered file name fit to create and moves a finished file to a name that is still free.
// sanitize_offer_file_name works in a fixed order: last path part, character replacement,
// trimming, shortening, then the fallback and the device-name check. place_under_free_name starts
// from such a name and counts up through numbered_file_name until a rename succeeds or fails for a
// reason other than a taken name.
bool refused_character(unsigned char c) {
  switch (c) {
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
    case '"':
      return true;
    default:
      return c < 0x20 || c == 0x7f;
  }
}

std::string_view trim_dots_and_spaces(std::string_view text, bool leading) {
  const auto is_trimmed = [](char c) { return c == '.' || c == ' '; };
  // Leading characters go only on request; trailing ones go in both cases. The shortened stem
  // needs just the second, as its front was trimmed before.
  if (leading) {
    while (!text.empty() && is_trimmed(text.front())) text.remove_prefix(1);
  }
  while (!text.empty() && is_trimmed(text.back())) text.remove_suffix(1);
  return text;
}

// The position of the last "." unless it is the first character.
std::optional<std::size_t> extension_dot(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension. "archive.tar.gz" gives 11, so its
  // extension is ".gz".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return dot;
}

bool reserved_device_name(std::string_view name) {
  const auto dot = extension_dot(name);
  // The extension does not count, and case is folded: "com1.log" is tested as "COM1" and matches.
  std::string stem(dot ? name.substr(0, *dot) : name);
  for (auto& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool entry_exists(int dir_fd, const std::string& name) {
  struct stat info {};
  // Links are not followed, so a dangling link counts as an entry and its name as taken.
  return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

std::string sanitize_offer_file_name(std::string_view offered) {
  // Both separators count, whatever the sender's system: "a/b\c.txt" becomes "c.txt", and "docs/"
  // becomes empty and ends as "file".
  if (const auto slash = offered.find_last_of("/\\"); slash != std::string_view::npos) {
    offered.remove_prefix(slash + 1);
  }
  std::string replaced;
  replaced.reserve(offered.size());
  for (std::size_t i = 0; i < offered.size(); ++i) {
    const auto c = static_cast<unsigned char>(offered[i]);
    // U+0080 to U+009F are the two bytes C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < offered.size() && static_cast<unsigned char>(offered[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(offered[i + 1]) <= 0x9f) {
      // One underscore stands for the two-byte character, so its second byte is skipped.
      replaced.push_back('_');
      ++i;
      continue;
    }
    replaced.push_back(refused_character(c) ? '_' : static_cast<char>(c));
  }
  std::string name(trim_dots_and_spaces(replaced, true));
  if (name.size() > kSafeNameMax) {
    std::string_view stem = name;
    std::string_view extension;
    if (const auto dot = extension_dot(name)) {
      stem = std::string_view(name).substr(0, *dot);
      const auto suffix = std::string_view(name).substr(*dot);
      // The limit includes the dot. A longer suffix is dropped whole, leaving only the stem.
      if (suffix.size() <= 20) extension = suffix;
    }
    // A 250-byte stem with ".pdf" keeps 196 bytes, 200 in all.
    std::size_t keep = std::min(stem.size(), kSafeNameMax - extension.size());
    // Never cut inside a character.
    while (keep > 0 && keep < stem.size() &&
           (static_cast<unsigned char>(stem[keep]) & 0xc0) == 0x80) {
      --keep;
    }
    // The cut may have left a dot or space at the new end.
    stem = trim_dots_and_spaces(stem.substr(0, keep), false);
    name = std::string(stem) + std::string(extension);
  }
  if (name.empty()) name = "file";
  if (reserved_device_name(name)) name.insert(0, "_");
  return name;
}

std::string numbered_file_name(std::string_view safe, unsigned long n) {
  const auto dot = extension_dot(safe);
  const auto stem = dot ? safe.substr(0, *dot) : safe;
  const auto extension = dot ? safe.substr(*dot) : std::string_view();
  return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::optional<std::string> place_under_free_name(int dir_fd, const std::string& temporary,
                                                 const std::string& safe) {
  static std::mutex placing;
  std::lock_guard guard(placing);
  std::string target = safe;
  unsigned long n = 0;
  for (;;) {
    if (!entry_exists(dir_fd, target)) {
      // Another program may have made the name since the look: the rename never replaces it.
      if (::renameat2(dir_fd, temporary.c_str(), dir_fd, target.c_str(), RENAME_NOREPLACE) == 0) {
        return target;
      }
      // EEXIST means the name was taken after the look, so the next number is tried. Other errors
      // stay in errno for the caller.
      if (errno != EEXIST) return std::nullopt;
    }
    // Built from `safe` each time, so the second try is "a (2).pdf" and not "a (1) (2).pdf".
    target = numbered_file_name(safe, ++n);
  }
}

}  // namespace tarno
