// Dragging file and image clips out as real files: a file clip is dragged from where it lies, an
// image clip is first written into a folder of its own under the cache's `drag-exports`, which is
// cleaned one minute after the drag ended, or by the next start's sweep.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "bridge/reply_records.h"
#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

// The icon shown under the pointer while a file clip is dragged, written once into the cache.
inline constexpr std::string_view kDragIconName = "tarno-drag.png";
// How long an image export outlives the end of its drag.
inline constexpr std::chrono::seconds kDragExportLifetime{60};
// Longer paths are refused (a file) or renamed short (an image export): the kernel's PATH_MAX,
// counted in bytes with its terminating zero.
inline constexpr std::size_t kDragPathLimitBytes = 4096;
// Linux refuses a file name over 255 bytes, which 96 UTF-16 units of CJK text exceed.
inline constexpr std::size_t kDragNameLimitBytes = 255;
inline constexpr std::size_t kDragNameLimitUnits = 96;
// The base64 text and the decoded bytes are limited before anything is allocated for them.
inline constexpr std::size_t kDragImageBase64Limit = 139'810'141;
inline constexpr std::size_t kDragImageByteLimit = 104'857'600;

// The compiled-in drag icon: the application's mark as a 128 x 128 RGBA PNG.
std::span<const std::uint8_t> drag_icon_png();

// `drag-exports` in the application cache folder, created 0700 with its missing parents. Fails with
// "No cache directory: ..." or "Unable to create drag cache: ...".
Outcome<std::filesystem::path> drag_export_dir();

// The file to drag and the drag icon, written into the cache when missing. Fails with the sentence
// the page shows ("The drag source is not a file", ...).
Outcome<bridge::DragFile> prepare_drag_file(std::string_view path);

// Checks a base64 image data URL, writes its bytes unchanged into a fresh export folder and answers
// that file as both the item and the icon. Fails with the sentence the page shows.
Outcome<bridge::DragFile> prepare_drag_image(std::string_view data_url, std::string_view file_name);

// Checks that `path` is a file of an export folder (never the icon or anything outside the cache)
// and starts a thread that, once `clock` has moved on by a minute, deletes it and then its folder
// when empty. Answers at once; the delay is cut short, deleting nothing, when the application ends.
Status schedule_drag_export_cleanup(std::string_view path, const Clock& clock);

// A name safe for a file of the export: reserved characters become hyphens, surrounding white space
// and dots go, device names become "Tarno image.png", and a long name is cut to 96 UTF-16 units and
// 255 bytes, keeping an extension of up to 8 characters.
std::string sanitize_drag_file_name(std::string_view name);
// Each of "*/:<>?\| and every control character (below U+0020 and U+007F to U+009F) becomes "-".
std::string replace_file_name_reserved_chars(std::string_view name);
// The longest run of whole characters from the start within `max_units` UTF-16 units and
// `max_bytes` UTF-8 bytes.
std::string truncate_utf16_len(std::string_view text, std::size_t max_units,
                               std::size_t max_bytes = SIZE_MAX);

}  // namespace tarno
