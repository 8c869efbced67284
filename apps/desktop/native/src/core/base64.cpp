// Base64 encoding and strict decoding.
#include "core/base64.h"

#include <array>
#include <cstring>

namespace tarno {
namespace {

// Converts bytes to base64 and back through tables built at compile time. Encoding takes three
// bytes at a time through kPairs and finishes one or two left-over bytes from kAlphabet. Decoding
// looks each character up in kValues and refuses any text that base64_encode could not have
// produced.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its six bits, or -1 outside the alphabet. "=" is also -1, so the decoder has
// to handle padding before the look-up.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> table{};
  table.fill(-1);
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}();

// Two output characters for every 12-bit value, so three bytes take two look-ups.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
  std::array<std::array<char, 2>, 4096> table{};
  for (int i = 0; i < 4096; ++i) table[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
  return table;
}();

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

// The input must not be a view into out, since growing the string can move its storage.
void base64_append(std::string& out, std::span<const std::uint8_t> bytes) {
  // Written through a pointer into a string grown once: peer frames of megabytes pass here.
  const std::size_t start = out.size();
  // Four characters for every started group of three bytes. Filling with "=" puts the padding in
  // place beforehand, so the tail code writes only the real characters.
  out.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // "Man" is 0x4D616E: the upper 12 bits 0x4D6 give "TW" and the lower 0x16E give "Fu".
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    std::memcpy(o, kPairs[n >> 12].data(), 2);
    std::memcpy(o + 2, kPairs[n & 0xFFF].data(), 2);
    o += 4;
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // A single byte 0x4D gives "TQ", and the prefilled "==" completes the group.
    const std::uint32_t n = bytes[i] << 16;
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    *o++ = kAlphabet[(n >> 18) & 63];
    *o++ = kAlphabet[(n >> 12) & 63];
    *o++ = kAlphabet[(n >> 6) & 63];
  }
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The length is a non-zero multiple of four here, so the second-last character exists.
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::int8_t v = 0;
      if (c == '=') {
        // Padding is accepted only in the closing places of the last group. "T===" counts as two
        // pads, so the "=" at position 1 is refused.
        if (!last || k < 4 - pad) return std::nullopt;
      } else {
        v = kValues[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
      }
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (last && pad == 2) {
      // The unused bits must be zero: "TQ==" gives 0x4D0000 and passes, "TR==" gives 0x4D1000 and
      // is refused, so each byte sequence has one accepted spelling.
      if ((n & 0xffff) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (last && pad == 1) {
      if ((n & 0xff) != 0) return std::nullopt;
      break;
    }
    out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace tarno
