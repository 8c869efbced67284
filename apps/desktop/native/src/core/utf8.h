// Strict UTF-8 decoding and encoding for the few places that count characters or change case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarno {

// Code points of `text`, or none when it is not valid UTF-8 (overlong forms, surrogates and
// values above U+10FFFF are invalid).
std::optional<std::u32string> decode_utf8(std::string_view text);

// UTF-8 of code points that decode_utf8 produced.
std::string encode_utf8(std::u32string_view code_points);

// `bytes` as UTF-8 text, each maximal ill-formed subsequence replaced by U+FFFD, as a lenient
// reader shows text of unknown origin.
std::string utf8_lossy(std::string_view bytes);

// The sequence starting at `text[at]` (at < text.size()): its width when it is well-formed,
// else the length of its maximal ill-formed prefix (at least 1), which a lenient reader
// replaces with one U+FFFD.
struct Utf8Sequence {
  std::size_t length;
  bool well_formed;
};
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// Whether `text` is well-formed UTF-8, without decoding it.
bool is_valid_utf8(std::string_view text);

// Number of UTF-16 code units `text` needs, or none when it is not valid UTF-8.
std::optional<std::size_t> utf16_length(std::string_view text);

// A-Z to a-z and nothing else: for protocol words, schemes and extensions, which are ASCII.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lower(std::string_view text);

}  // namespace tarno
