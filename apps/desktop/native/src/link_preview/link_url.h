// Absolute URLs by the WHATWG rules (ada), as plain values: the parts the guarded fetch reads and
// the full text. The parser's header stays inside link_url.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/outcome.h"

namespace tarno {

enum class HostKind { Name, Ipv4, Ipv6 };

struct LinkUrl {
  std::string href;
  std::string scheme;  // lower case, without ":"
  std::string host;    // as serialised: IPv6 in brackets, IPv4 in dotted form; empty when none
  HostKind host_kind = HostKind::Name;
  std::optional<std::uint16_t> port;  // the explicit port only
};

// "Not a URL"-style reasons: "relative URL without a base" when the text has no scheme.
Outcome<LinkUrl> parse_link_url(std::string_view text);
// `reference` resolved against `base` (relative references allowed).
Outcome<LinkUrl> resolve_link_url(std::string_view reference, const LinkUrl& base);
// The text without user name, password, query and fragment.
std::string redacted_url(const LinkUrl& url);

}  // namespace tarno
