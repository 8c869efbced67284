/*
 * Escapes text byte by byte: a switch handles the five escapes both styles share, and the other
 * control characters branch on the style.
 */
#include "core/quoted.h"

namespace tarno {

void append_quoted(std::string& out, std::string_view text, Quoting quoting) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool json = quoting == Quoting::Json;
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 tests.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (json) {
      if (c == '\b') {
        out += "\\b";
      } else if (c == '\f') {
        out += "\\f";
      } else if (c < 0x20) {
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      } else {
        out += ch;
      }
    } else if (c == '\0') {
      out += "\\0";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\u{";
      if (c >= 0x10) out += kHex[c >> 4];
      out += kHex[c & 0xf];
      out += '}';
    } else {
      out += ch;
    }
  }
  out += '"';
}

std::string quoted_text(std::string_view text, Quoting quoting) {
  std::string out;
  // Room for the text and both quotes; escapes can still make it grow.
  out.reserve(text.size() + 2);
  append_quoted(out, text, quoting);
  return out;
}

}  // namespace tarno
