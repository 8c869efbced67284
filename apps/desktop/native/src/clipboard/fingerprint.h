// Short fingerprints of clipboard contents, so own writes can be recognised without keeping the
// contents: kind ":" and a keyless 64-bit SipHash-1-3 as 16 hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarno {

// SipHash with `c` compression and `d` finalisation rounds under a 128-bit key (first key byte
// first), as the little-endian 64-bit value.
std::uint64_t siphash(std::span<const std::uint8_t> message,
                      const std::array<std::uint8_t, 16>& key, int c, int d);

// kind is "files", "image", "html" or "text".
std::string clip_fingerprint(std::string_view kind, std::string_view content);

}  // namespace tarno
