// A link preview: the page through the guarded fetch, its metadata, its icon as served and its
// main image shrunk to a small baseline JPEG; and the raw reply bytes of fetch_link_preview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/outcome.h"
#include "link_preview/guarded_fetch.h"
#include "link_preview/link_metadata.h"

namespace tarno {

inline constexpr std::uint32_t kPreviewImageWidth = 640;
// A decoded picture above this many bytes (RGBA) is refused from its header, before decoding.
inline constexpr std::uint64_t kPreviewImageMemory = 512ull * 1024 * 1024;

Outcome<LinkPreview> build_link_preview(std::string_view url, const FetchGuard& guard);

struct Favicon {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};
std::optional<Favicon> fetch_favicon(const LinkUrl& page,
                                     const std::optional<std::string>& icon_href,
                                     const FetchGuard& guard);
std::optional<std::vector<std::uint8_t>> fetch_preview_image(std::string_view url,
                                                             const FetchGuard& guard);

// The size a picture of width x height is given: kept up to 640 wide, else fitted into the box
// 640 x (height * 640 / width).
std::pair<std::uint32_t, std::uint32_t> preview_image_size(std::uint32_t width,
                                                           std::uint32_t height);
// The picture bytes shrunk by that rule (area averaging), alpha dropped, as baseline JPEG at 75.
std::optional<std::vector<std::uint8_t>> shrink_preview_image(
    const std::vector<std::uint8_t>& encoded);

// Compact JSON with the seven keys in order, absent values as null.
Outcome<std::string> link_preview_json(const LinkPreview& preview);
// Three sections, each a 32-bit big-endian length and its bytes: JSON, image, icon.
std::vector<std::uint8_t> link_preview_reply(const std::string& json, const LinkPreview& preview);

}  // namespace tarno
