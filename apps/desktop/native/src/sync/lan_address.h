// Which addresses the local-network service dials and accepts: every address falls into one
// class, named in diagnostics; the dialable ones carry a rank, lower preferred.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarno {

struct LanAddressClass {
  std::string_view name;         // "ipv4-private", ...
  std::optional<int> dial_rank;  // none when never dialled
  bool inbound = false;          // accepted from a peer that dials us
};

// The class of an IPv4 or IPv6 address text; nothing when the text is neither.
std::optional<LanAddressClass> classify_lan_address(std::string_view address);

// "address:port", with an IPv6 address in brackets.
std::string lan_endpoint_text(std::string_view address, std::uint16_t port);

}  // namespace tarno
