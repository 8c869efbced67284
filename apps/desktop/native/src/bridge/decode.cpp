// Refusal texts of the argument decoder.
#include "bridge/decode.h"

#include <charconv>
#include <cmath>

#include "core/quoted.h"

namespace tarno::bridge {
namespace {

// Shortest digits that read back to the same double, written in plain decimal notation with a
// decimal point: 1e3 is "1000.0", 1.8446744073709552e19 is "18446744073709552000.0".
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  // Scientific form without a precision gives the shortest digits that round-trip and always
  // carries an exponent, so the search for 'e' below finds one. NaN and infinity have none, which
  // is why they return first.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const auto e = sci.find('e');
  std::string out;
  std::string_view mantissa = sci.substr(0, e);
  if (!mantissa.empty() && mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // Digits without the point, so the size is 0.DIGITS times ten to the power `point`: 1.2345e+02
  // leaves 12345 with point 3, and the last branch splits it into 123.45.
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars takes a minus sign but not a plus, so the plus of e+03 is stepped over; left in,
  // the parse would fail and the exponent would stay 0.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
  const int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    // 1.5e-07 has digits 15 and point -6, so six zeros go in front: 0.00000015.
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // 1e+03 has digit 1 and point 4, so three zeros are added: 1000.0. Zero also lands here, 0e+00
    // giving 0.0.
    out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." +
           digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace

std::string describe_found(const ArgValue& value) {
  switch (value.kind) {
    case ArgValue::Kind::Null:
      return "null";
    case ArgValue::Kind::Bool:
      return value.boolean ? "boolean `true`" : "boolean `false`";
    case ArgValue::Kind::Int:
      return "integer `" + std::to_string(value.integer) + "`";
    case ArgValue::Kind::Uint:
      return "integer `" + std::to_string(value.whole) + "`";
    case ArgValue::Kind::Float:
      return "floating point `" + float_text(value.number) + "`";
    case ArgValue::Kind::String:
      return "string " + quoted_text(value.text, Quoting::Debug);
    case ArgValue::Kind::Array:
      return "sequence";
    case ArgValue::Kind::Object:
      return "map";
  }
  // Reached only when `kind` holds none of the enumerators.
  return "value";
}

std::string invalid_type(const ArgValue& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

// For the right kind of value outside the range: 300 decoded as u8 gives "invalid value: integer
// `300`, expected u8".
std::string invalid_value(const ArgValue& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

// decode_array uses this for too few and for too many elements; `length` is the count given, not
// the count wanted.
std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}

std::string duplicate_field(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}

// `expected_list` goes in as it stands, so the caller supplies any backquotes and separators.
std::string unknown_variant(std::string_view name, std::string_view expected_list) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(expected_list);
}

}  // namespace tarno::bridge
