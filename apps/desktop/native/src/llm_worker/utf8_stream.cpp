#include "llm_worker/utf8_stream.h"

namespace tarno {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The length a lead byte announces, 0 for a byte that cannot start a character.
std::size_t announced_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Whether the second byte fits the lead byte (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool second_fits(unsigned char lead, unsigned char second) {
  if (!continuation(second)) return false;
  if (lead == 0xE0) return second >= 0xA0;
  if (lead == 0xED) return second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90;
  if (lead == 0xF4) return second <= 0x8F;
  return true;
}

}  // namespace

std::string Utf8Stream::feed(std::string_view bytes) {
  held_.append(bytes);
  std::string out;
  std::size_t i = 0;
  const std::size_t n = held_.size();
  while (i < n) {
    const auto lead = static_cast<unsigned char>(held_[i]);
    const std::size_t need = announced_length(lead);
    if (need == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (need == 1) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Check the bytes that are here; a valid but unfinished character waits for the next token.
    std::size_t good = 1;
    bool broken = false;
    for (std::size_t k = 1; k < need && i + k < n; ++k) {
      const auto c = static_cast<unsigned char>(held_[i + k]);
      if (k == 1 ? !second_fits(lead, c) : !continuation(c)) {
        broken = true;
        break;
      }
      ++good;
    }
    if (broken) {
      out += kReplacement;
      i += good;
      continue;
    }
    if (good < need) break;  // cut at the end: hold it
    out.append(held_, i, need);
    i += need;
  }
  held_.erase(0, i);
  return out;
}

}  // namespace tarno
