// Text between double quotes with its quotes, backslashes and control characters escaped: as a
// JSON string, or as the argument decoder's refusals show a text they found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarno {

enum class Quoting : std::uint8_t {
  Json,   // \b and \f, and \u00XX for the other control characters
  Debug,  // \0, and \u{X} for the other control characters and DEL
};

// Appends `text` quoted; bytes from 0x80 up are copied as they are.
void append_quoted(std::string& out, std::string_view text, Quoting quoting = Quoting::Json);

std::string quoted_text(std::string_view text, Quoting quoting = Quoting::Json);

}  // namespace tarno
