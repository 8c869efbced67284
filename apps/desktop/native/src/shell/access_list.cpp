// The opener's link patterns, and which pages may read the clipboard.
#include "shell/access_list.h"
#include "core/utf8.h"

#include <array>

namespace tarno::shell {

bool opener_allows(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"http://", "https://",
                                                                "mailto:", "tel:"};
  // A control character or a space could split the link where the system opener reads it.
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  // Schemes are case-insensitive; the rest of the link is not looked at.
  const std::string lowered = ascii_lower(url.substr(0, 8));
  for (const std::string_view prefix : kPrefixes) {
    if (std::string_view(lowered).starts_with(prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

bool page_may_read_clipboard(std::string_view page_uri) {
  // The origin with its slash, so that "tarno-app://localhost.evil/" is not ours.
  return page_uri.starts_with("tarno-app://localhost/");
}

}  // namespace tarno::shell
