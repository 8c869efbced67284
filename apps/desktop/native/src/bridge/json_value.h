// A parsed JSON argument body that keeps what the decoder needs and a generic JSON tree loses:
// the order of object keys, repeated keys, and whether a number was written as a whole number or
// with a fraction or exponent.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/outcome.h"

namespace tarno::bridge {

struct ArgMember;

struct ArgValue {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;        // Int: always negative
  std::uint64_t whole = 0;         // Uint
  double number = 0;               // Float
  std::string text;                // String
  std::vector<ArgValue> items;     // Array
  std::vector<ArgMember> members;  // Object, in written order

  bool is_null() const { return kind == Kind::Null; }
  // The value of the last member named `key`, as a generic reader would keep it; null when absent.
  const ArgValue* find(std::string_view key) const;
};

// A pair of name and value, named so the vector above holds a type that is complete when
// ArgValue is (a std::pair of ArgValue inside ArgValue is not, for every compiler).
struct ArgMember {
  ArgMember(std::string k, ArgValue v) : first(std::move(k)), second(std::move(v)) {}
  std::string first;
  ArgValue second;
};

// Nesting deeper than this is refused, so a hostile body cannot exhaust the stack.
inline constexpr std::size_t kMaxArgumentDepth = 128;

// Parses one JSON text; the failure is a reader's description of the first fault.
Outcome<ArgValue> parse_arguments(std::string_view text);

// The generic JSON value, for arguments that are passed on unchanged. Repeated keys keep the
// last value, and members come out in ascending byte order of their names.
nlohmann::json to_json(const ArgValue& value);

}  // namespace tarno::bridge
