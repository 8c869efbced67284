// The JSON writer behind replies and event payloads.
#include "bridge/encode.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"

namespace tarno::bridge {
namespace {

// Length of the UTF-8 sequence starting at `s[i]`, or 0 when it is not well-formed.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  // Lead bytes 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
  // Stray continuation bytes and anything above 0xf4 fall through to 0.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2;
    cp = b0 & 0x1f;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3;
    cp = b0 & 0x0f;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this test also keeps the loop below
  // inside the view.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3f);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff)) {
    return 0;
  }
  return len;
}

// A template so that a float is shortened as a float: 0.1f is written 0.1, where widening it to
// double first would give 0.10000000149011612.
template <typename F>
void shortest(std::string& out, F v) {
  char buf[64];
  // With no format given, to_chars picks the shorter of plain and scientific notation. 1e20 comes
  // out as 1e+20, which already reads as a float and gets no ".0".
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // Keep it a float to a reader: "1" becomes "1.0".
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void JsonWriter::integer(std::int64_t v) {
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::whole(std::uint64_t v) {
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

void JsonWriter::number(double v) {
  // JSON has no spelling for NaN or infinity, and `shortest` would write their names into the
  // output.
  if (!std::isfinite(v)) return null();
  shortest(out_, v);
}

void JsonWriter::number(float v) {
  if (!std::isfinite(v)) return null();
  shortest(out_, v);
}

namespace {

// Bytes a JSON string holds as they are: printable ASCII other than the quote and the backslash.
// Everything else takes the slow path (escapes, or a check of a multi-byte sequence).
constexpr auto kPlain = [] {
  std::array<bool, 256> plain{};
  // 0x7f counts as plain too. The word test in plain_run_end must accept the same set of bytes as
  // this table, or a run would end at different places depending on alignment within the text.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
  return plain;
}();

// Index of the first byte at or after `i` that is not plain, eight bytes at a time.
std::size_t plain_run_end(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  while (i + 8 <= text.size()) {
    // memcpy reads the word without any alignment demand on the text. Byte order does not matter,
    // since the test only asks whether some byte is special.
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A byte is flagged through its high bit: set already (not ASCII), set by subtracting 0x20 (a
    // control character), or set when the XOR with a quote or backslash leaves zero. For a quote,
    // 0x22 ^ 0x22 is 0, and 0 - 1 borrows into the high bit.
    const std::uint64_t special = (word & kHigh) | ((word - 0x20 * kOnes) & ~word & kHigh) |
                                  has_zero(word ^ ('"' * kOnes)) | has_zero(word ^ ('\\' * kOnes));
    // Borrows can flag a neighbouring byte as well, so the word tells only that a special byte is
    // present; the byte loop below finds which one.
    if (special != 0) break;
    i += 8;
  }
  while (i < text.size() && kPlain[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

}  // namespace

// Both forms escape alike and differ only on malformed UTF-8: the lossy one replaces it silently,
// the strict one also records an error.
template <bool kLossy>
void JsonWriter::write_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs nothing done in one append.
    std::size_t run = i;
    // Well-formed multi-byte sequences are joined to the run, so text such as "né" is copied in
    // one append. The loop stops at the end, at an ASCII byte needing an escape, or at a malformed
    // byte.
    for (;;) {
      run = plain_run_end(text, run);
      if (run == text.size() || static_cast<unsigned char>(text[run]) < 0x80) break;
      const std::size_t len = utf8_length(text, run);
      if (len == 0) break;
      run += len;
    }
    out_.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {  // not UTF-8
      if constexpr (kLossy) {
        out_ += "\xEF\xBF\xBD";
        // Progress depends on this length being at least 1.
        i += utf8_sequence_at(text, i).length;
      } else {
        // Only the first fault is kept, with its offset in the input. Writing goes on, but
        // encode_reply discards the text once an error is set.
        if (!error_) {
          error_ = "invalid UTF-8 byte 0x" + std::string{kHex[c >> 4], kHex[c & 0xf]} +
                   " at offset " + std::to_string(i) + " of a string";
        }
        out_ += "\\ufffd";
        // Advances a single byte, so a truncated E2 82 yields two replacements.
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xf];
    }
    ++i;
  }
  out_ += '"';
}

void JsonWriter::string(std::string_view text) {
  write_string<false>(text);
}

// Never sets the error, so bytes of unknown encoding cannot make a whole reply fail.
void JsonWriter::lossy_string(std::string_view bytes) {
  write_string<true>(bytes);
}

// Recurses once per nesting level, so stack use grows with the depth of the value.
void JsonWriter::json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return null();
    case nlohmann::json::value_t::boolean:
      return boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return integer(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      // Kept apart from the signed case so that values above the int64 maximum, up to
      // 18446744073709551615, keep every digit.
      return whole(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return number(value.get<double>());
    case nlohmann::json::value_t::string:
      return string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      begin_array();
      bool first = true;
      for (const auto& item : value) {
        if (!first) comma();
        first = false;
        json(item);
      }
      return end_array();
    }
    case nlohmann::json::value_t::object: {
      begin_object();
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) comma();
        first = false;
        key(name);
        json(member);
      }
      return end_object();
    }
    case nlohmann::json::value_t::binary:
      // An earlier fault is not overwritten. The null keeps the surrounding array or object
      // well-formed.
      if (!error_) error_ = "binary values cannot be written as JSON";
      return null();
  }
}

void JsonWriter::arg_value(const ArgValue& value) {
  switch (value.kind) {
    case ArgValue::Kind::Null:
      return null();
    case ArgValue::Kind::Bool:
      return boolean(value.boolean);
    case ArgValue::Kind::Int:
      return integer(value.integer);
    case ArgValue::Kind::Uint:
      return whole(value.whole);
    case ArgValue::Kind::Float:
      return number(value.number);
    case ArgValue::Kind::String:
      return string(value.text);
    case ArgValue::Kind::Array: {
      begin_array();
      bool first = true;
      for (const auto& item : value.items) {
        if (!first) comma();
        first = false;
        arg_value(item);
      }
      return end_array();
    }
    case ArgValue::Kind::Object: {
      begin_object();
      bool first = true;
      // Members go out in the order they are held, with no check for repeated names.
      for (const auto& [name, member] : value.members) {
        if (!first) comma();
        first = false;
        key(name);
        arg_value(member);
      }
      return end_object();
    }
  }
}

}  // namespace tarno::bridge
