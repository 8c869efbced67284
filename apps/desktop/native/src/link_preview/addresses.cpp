/*
 * Converts addresses between text and bytes, and sorts them into public and refused by comparing
 * their leading bits with fixed ranges. Bytes are kept most significant first, and small helpers
 * rebuild integers from them by shifting, so the machine's byte order does not matter. The general
 * test chooses by the v6 flag, and the IPv6 test hands embedded IPv4 addresses to the IPv4 one.
 * Both refuse only what they list: an address that matches no range counts as public.
 */
#include "link_preview/addresses.h"

#include <arpa/inet.h>

#include <cstring>

namespace tarno {

namespace {

bool in_v4(std::uint32_t address, std::uint32_t network, int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
  return (address & mask) == network;
}

constexpr std::uint32_t v4(int a, int b, int c, int d) {
  return std::uint32_t(a) << 24 | std::uint32_t(b) << 16 | std::uint32_t(c) << 8 | std::uint32_t(d);
}

std::uint32_t word_at(const std::array<std::uint8_t, 16>& b, int at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// Takes a group number from 0 to 7, whereas word_at takes a byte offset.
std::uint16_t group(const std::array<std::uint8_t, 16>& b, int index) {
  return static_cast<std::uint16_t>(b[index * 2] << 8 | b[index * 2 + 1]);
}

}  // namespace

IpAddress IpAddress::v4_of(std::uint32_t host_order) {
  IpAddress out;
  out.bytes[0] = static_cast<std::uint8_t>(host_order >> 24);
  out.bytes[1] = static_cast<std::uint8_t>(host_order >> 16);
  out.bytes[2] = static_cast<std::uint8_t>(host_order >> 8);
  out.bytes[3] = static_cast<std::uint8_t>(host_order);
  return out;
}

IpAddress IpAddress::v6_of(const std::array<std::uint8_t, 16>& bytes) {
  IpAddress out;
  out.v6 = true;
  out.bytes = bytes;
  return out;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string copy(text);
  in_addr a4{};
  if (inet_pton(AF_INET, copy.c_str(), &a4) == 1) return v4_of(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, copy.c_str(), &a6) == 1) {
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &a6, 16);
    return v6_of(bytes);
  }
  return std::nullopt;
}

// Meaningful only when v6 is false; is_public_address checks that first.
std::uint32_t IpAddress::v4() const {
  return word_at(bytes, 0);
}

std::string IpAddress::text() const {
  char out[INET6_ADDRSTRLEN] = {};
  if (v6) {
    inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
  } else {
    inet_ntop(AF_INET, bytes.data(), out, sizeof out);
  }
  return out;
}

bool is_public_ipv4(std::uint32_t a) {
  struct Range {
    std::uint32_t network;
    int prefix;
  };
  static constexpr Range kRefused[] = {
      {v4(0, 0, 0, 0), 8},     {v4(10, 0, 0, 0), 8},      {v4(100, 64, 0, 0), 10},
      {v4(127, 0, 0, 0), 8},   {v4(169, 254, 0, 0), 16},  {v4(172, 16, 0, 0), 12},
      {v4(192, 0, 0, 0), 24},  {v4(192, 0, 2, 0), 24},    {v4(192, 168, 0, 0), 16},
      {v4(198, 18, 0, 0), 15}, {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24},
      {v4(224, 0, 0, 0), 4},   {v4(240, 0, 0, 0), 4},
  };
  for (const auto& range : kRefused) {
    if (in_v4(a, range.network, range.prefix)) return false;
  }
  return true;
}

bool is_public_ipv6(const std::array<std::uint8_t, 16>& b) {
  // Forms that carry an IPv4 address are judged by that address, before the IPv6 table.
  bool first_four_zero = true;
  for (int g = 0; g < 4; ++g) first_four_zero = first_four_zero && group(b, g) == 0;
  const std::uint16_t fifth = group(b, 4);
  const std::uint16_t sixth = group(b, 5);
  const std::uint32_t last = word_at(b, 12);
  if (first_four_zero && fifth == 0 && (sixth == 0 || sixth == 0xffff) &&
      !(sixth == 0 && last <= 1)) {
    return is_public_ipv4(last);
  }
  if (first_four_zero && fifth == 0xffff && sixth == 0) return is_public_ipv4(last);  // translated
  if (group(b, 0) == 0x0064 && group(b, 1) == 0xff9b) return is_public_ipv4(last);
  // The IPv4 address sits in the second and third groups here: 2002:7f00:1:: is judged as
  // 127.0.0.1.
  if (group(b, 0) == 0x2002) return is_public_ipv4(std::uint32_t(group(b, 1)) << 16 | group(b, 2));

  bool all_zero = true;
  for (int i = 0; i < 15; ++i) all_zero = all_zero && b[i] == 0;
  if (all_zero && (b[15] == 0 || b[15] == 1)) return false;  // :: and ::1
  // The mask keeps the top two bits of the second byte, so fe80 to febf match.
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;   // fe80::/10
  if ((b[0] & 0xfe) == 0xfc) return false;                   // fc00::/7
  if (b[0] == 0xff) return false;                            // ff00::/8
  if (group(b, 0) == 0x0100 && group(b, 1) == 0 && group(b, 2) == 0 && group(b, 3) == 0) {
    return false;  // 100::/64
  }
  if (group(b, 0) == 0x2001 && group(b, 1) == 0x0db8) return false;  // 2001:db8::/32
  return true;
}

bool is_public_address(const IpAddress& address) {
  return address.v6 ? is_public_ipv6(address.bytes) : is_public_ipv4(address.v4());
}

}  // namespace tarno
