// Turning what is on the clipboard into one capture payload: which offer wins (a file list, a
// single picture file, HTML with text, text, a picture), the picture's derivatives and the privacy
// markers. No reading error is reported: a step that fails counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/clipboard.h"
#include "state/records.h"

namespace tarno {

// A single picture file is read only up to this size.
inline constexpr std::uint64_t kMaxImageFileBytes = 8'388'608;

struct Captured {
  ClipPayload payload;
  std::string fingerprint;
};
struct SameImage {};
struct NothingToCapture {};
using ClipboardReadResult = std::variant<Captured, SameImage, NothingToCapture>;

ClipboardReadResult capture_clipboard(Clipboard& clipboard,
                                      const std::optional<std::string>& last_pixel_hash);

struct PrivacyMarkers {
  bool concealed = false;
  bool transient = false;
};
// Linux has no system-wide markers; these are the targets password managers and well-behaved
// applications offer: KDE's "x-kde-passwordManagerHint" = "secret", and the Windows format names
// where a program offers them under those names.
PrivacyMarkers clipboard_privacy_excluded(Clipboard& clipboard,
                                          const std::vector<std::string>& targets);

bool html_has_visible_text(std::string_view html);
bool text_points_to_image(const std::optional<std::string>& text);

// The local paths of a "text/uri-list" or "x-special/gnome-copied-files" offer; none when it holds
// anything but file URIs.
std::optional<std::vector<std::string>> file_paths_of(std::string_view offer, bool gnome);

// A picture file's bytes, read up to kMaxImageFileBytes + 1; none for anything that is not a
// regular file of 1 to kMaxImageFileBytes bytes when read.
std::optional<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);

}  // namespace tarno
