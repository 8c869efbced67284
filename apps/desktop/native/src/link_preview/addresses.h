// Which addresses a link preview may reach: the public test of IPv4 and IPv6 addresses, with the
// IPv6 forms that carry an IPv4 address judged by that address.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarno {

struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four

  static IpAddress v4_of(std::uint32_t host_order);
  static IpAddress v6_of(const std::array<std::uint8_t, 16>& bytes);
  // Dotted IPv4 or IPv6 text (brackets allowed around IPv6); none for anything else.
  static std::optional<IpAddress> parse(std::string_view text);
  std::uint32_t v4() const;
  // Dotted quad, or the IPv6 text without brackets.
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

bool is_public_ipv4(std::uint32_t address);
bool is_public_ipv6(const std::array<std::uint8_t, 16>& address);
bool is_public_address(const IpAddress& address);

}  // namespace tarno
