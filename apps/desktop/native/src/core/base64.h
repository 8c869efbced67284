// Standard base64 with "=" padding, as bytes cross into script and back. Decoding accepts only the
// canonical form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// The same text, appended to `out`.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes);
// Nothing for text that is not canonical standard base64 (wrong length, padding, alphabet or
// non-zero spare bits).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace tarno
