// What a page says about itself: title, description, site name, main image and icon, read from
// its meta and link elements with a tolerant HTML parser (gumbo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link_preview/link_url.h"

namespace tarno {

struct LinkPreview {
  std::string url;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> site_name;
  std::optional<std::string> image_url;
  std::optional<std::string> image_mime;
  std::optional<std::string> favicon_mime;
  // Not part of the JSON form.
  std::vector<std::uint8_t> image_bytes;
  std::vector<std::uint8_t> favicon_bytes;
  std::optional<std::string> icon_href;
};

// White space runs (Unicode) become single spaces, ends trimmed, then six entities are replaced
// once, "&amp;" first.
std::string clean_text(std::string_view text);
LinkPreview parse_link_metadata(std::string_view html, const LinkUrl& page);

}  // namespace tarno
