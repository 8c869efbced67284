// Address classes of the local-network service.
#include "sync/lan_address.h"

#include <arpa/inet.h>

#include <array>

namespace tarno {

// Sorts an address text into a class by trying it as IPv4 and then as IPv6 and testing its leading
// bytes, and joins an address and a port into the endpoint text that the dialling code later
// parses.
std::optional<LanAddressClass> classify_lan_address(std::string_view address) {
  const std::string text(address);
  std::array<std::uint8_t, 16> b{};
  if (::inet_pton(AF_INET, text.c_str(), b.data()) == 1) {
    // The mask keeps the top four bits, so 172.16 to 172.31 match: 31 & 0xF0 is 16, but 32 & 0xF0
    // is 32.
    if (b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168)) {
      return LanAddressClass{"ipv4-private", 0, true};
    }
    if (b[0] == 169 && b[1] == 254) return LanAddressClass{"ipv4-link-local", 1, true};
    if (b[0] == 127) return LanAddressClass{"ipv4-loopback", 2, true};
    if (b[0] == 100 && (b[1] & 0xC0) == 64)
      return LanAddressClass{"ipv4-cgnat", std::nullopt, false};
    return LanAddressClass{"ipv4-public", std::nullopt, false};
  }
  if (::inet_pton(AF_INET6, text.c_str(), b.data()) == 1) {
    constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                     0, 0, 0, 0, 0, 0, 0, 1};
    if (b == kLoopback) return LanAddressClass{"ipv6-loopback", 3, true};
    if ((b[0] & 0xFE) == 0xFC) return LanAddressClass{"ipv6-unique-local", 4, true};
    // Ten fixed bits, so fe80 to febf match: 0xBF & 0xC0 is 0x80.
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) {
      return LanAddressClass{"ipv6-link-local", std::nullopt, true};
    }
    return LanAddressClass{"ipv6-global", std::nullopt, false};
  }
  return std::nullopt;
}

std::string lan_endpoint_text(std::string_view address, std::uint16_t port) {
  // An IPv6 text has colons of its own; the brackets keep the last colon readable as the port's.
  const bool v6 = address.find(':') != std::string_view::npos;
  std::string text = v6 ? "[" + std::string(address) + "]" : std::string(address);
  return text + ":" + std::to_string(port);
}

}  // namespace tarno
