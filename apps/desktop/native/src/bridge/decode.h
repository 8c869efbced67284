// Decoding JSON arguments into typed values and records, with the refusal texts the pages expect
// ("invalid type: integer `5`, expected a string", "missing field `ids`", ...).
//
// A record R becomes decodable by specialising RecordShape<R> with its name, its fields in
// declaration order (required / optional / defaulted) and, when trailing fields may be left off
// in the array form, the smallest element count:
//
//   template <> struct RecordShape<LibraryCursor> {
//     static constexpr std::string_view name = "LibraryCursor";
//     static constexpr auto fields = std::make_tuple(required("copiedAt",
//     &LibraryCursor::copied_at),
//                                                    required("id", &LibraryCursor::id));
//   };
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/json_value.h"
#include "core/outcome.h"

namespace tarno::bridge {

// How the value is named inside a refusal: "integer `5`", "string \"hello\"", "map", ...
std::string describe_found(const ArgValue& value);
std::string invalid_type(const ArgValue& found, std::string_view expected);
std::string invalid_value(const ArgValue& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::string_view expected_list);

template <typename T, typename = void>
struct Decode;  // specialised per type: static Outcome<T> from(const ArgValue&)

template <typename T>
Outcome<T> decode(const ArgValue& value) {
  return Decode<T>::from(value);
}

// ---- scalars ----

template <>
struct Decode<std::string> {
  static Outcome<std::string> from(const ArgValue& v) {
    if (v.kind != ArgValue::Kind::String) return fail(invalid_type(v, "a string"));
    return v.text;
  }
};

template <>
struct Decode<bool> {
  static Outcome<bool> from(const ArgValue& v) {
    if (v.kind != ArgValue::Kind::Bool) return fail(invalid_type(v, "a boolean"));
    return v.boolean;
  }
};

template <typename T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
}

// Whole numbers only: a fraction or exponent is the wrong type, a value outside the range the
// wrong value.
template <typename T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Outcome<T> from(const ArgValue& v) {
    constexpr auto expected = integer_name<T>();
    using L = std::numeric_limits<T>;
    if (v.kind == ArgValue::Kind::Uint) {
      if (v.whole > static_cast<std::uint64_t>(L::max())) return fail(invalid_value(v, expected));
      return static_cast<T>(v.whole);
    }
    if (v.kind == ArgValue::Kind::Int) {
      if constexpr (std::is_unsigned_v<T>) {
        return fail(invalid_value(v, expected));
      } else {
        if (v.integer < static_cast<std::int64_t>(L::min())) {
          return fail(invalid_value(v, expected));
        }
        return static_cast<T>(v.integer);
      }
    }
    return fail(invalid_type(v, expected));
  }
};

template <>
struct Decode<double> {
  static Outcome<double> from(const ArgValue& v) {
    switch (v.kind) {
      case ArgValue::Kind::Float:
        return v.number;
      case ArgValue::Kind::Uint:
        return static_cast<double>(v.whole);
      case ArgValue::Kind::Int:
        return static_cast<double>(v.integer);
      default:
        return fail(invalid_type(v, "f64"));
    }
  }
};

template <>
struct Decode<float> {
  static Outcome<float> from(const ArgValue& v) {
    auto wide = Decode<double>::from(v);
    if (!wide) return fail(invalid_type(v, "f32"));
    return static_cast<float>(*wide);
  }
};

// Any JSON value, passed on unchanged; never refused.
template <>
struct Decode<nlohmann::json> {
  static Outcome<nlohmann::json> from(const ArgValue& v) { return to_json(v); }
};

template <>
struct Decode<ArgValue> {
  static Outcome<ArgValue> from(const ArgValue& v) { return v; }
};

// ---- containers ----

template <typename T>
struct Decode<std::vector<T>> {
  static Outcome<std::vector<T>> from(const ArgValue& v) {
    if (v.kind != ArgValue::Kind::Array) return fail(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      auto element = Decode<T>::from(item);
      if (!element) return element.failure();
      out.push_back(std::move(*element));
    }
    return out;
  }
};

template <typename T>
struct Decode<std::map<std::string, T>> {
  static Outcome<std::map<std::string, T>> from(const ArgValue& v) {
    if (v.kind != ArgValue::Kind::Object) return fail(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [key, member] : v.members) {
      auto element = Decode<T>::from(member);
      if (!element) return element.failure();
      out.insert_or_assign(key, std::move(*element));
    }
    return out;
  }
};

// A value that may be null: null is absent, anything else decodes as T.
template <typename T>
struct Decode<std::optional<T>> {
  static Outcome<std::optional<T>> from(const ArgValue& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Decode<T>::from(v);
    if (!inner) return inner.failure();
    return std::optional<T>(std::move(*inner));
  }
};

// ---- records ----

enum class Presence : std::uint8_t {
  Required,   // must be present; null is the wrong type
  Optional,   // std::optional member: missing or null is absent
  Defaulted,  // missing keeps the record's default; null is the wrong type
};

template <typename R, typename F>
struct Field {
  std::string_view key;
  F R::*member;
  Presence presence;
};

template <typename R, typename F>
constexpr Field<R, F> required(std::string_view key, F R::*member) {
  return {key, member, Presence::Required};
}
template <typename R, typename F>
constexpr Field<R, F> optional(std::string_view key, F R::*member) {
  return {key, member, Presence::Optional};
}
template <typename R, typename F>
constexpr Field<R, F> defaulted(std::string_view key, F R::*member) {
  return {key, member, Presence::Defaulted};
}

template <typename R>
struct RecordShape;  // name, fields, and optionally min_elements

template <typename R, typename = void>
struct IsRecord : std::false_type {};
template <typename R>
struct IsRecord<R, std::void_t<decltype(RecordShape<R>::fields)>> : std::true_type {};

namespace detail {

template <typename R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordShape<R>::fields)>>;
}

template <typename R>
constexpr std::size_t min_elements() {
  if constexpr (requires { RecordShape<R>::min_elements; }) {
    return RecordShape<R>::min_elements;
  } else {
    return field_count<R>();
  }
}

template <typename R, typename F>
std::optional<std::string> decode_field(const Field<R, F>& field, const ArgValue& value, R& out) {
  if (field.presence == Presence::Optional && value.is_null()) {
    out.*(field.member) = F{};
    return std::nullopt;
  }
  auto decoded = Decode<F>::from(value);
  if (!decoded) return decoded.error();
  out.*(field.member) = std::move(*decoded);
  return std::nullopt;
}

// Visits the fields in declaration order with their position until `fn` answers true.
template <typename R, typename Fn>
bool any_field(Fn&& fn) {
  std::size_t index = 0;
  return std::apply([&](const auto&... field) { return (fn(index++, field) || ...); },
                    RecordShape<R>::fields);
}

// The object form: keys in the order written, unknown keys skipped, then the first missing
// required field in declaration order.
template <typename R>
Outcome<R> decode_object(const ArgValue& v) {
  constexpr std::size_t n = field_count<R>();
  R out{};
  bool seen[n] = {};
  std::optional<std::string> error;
  for (const auto& member : v.members) {
    // Named references rather than a structured binding: older compilers (clang-tidy's among
    // them) cannot capture a binding in a lambda.
    const std::string& key = member.first;
    const ArgValue& value = member.second;
    any_field<R>([&](std::size_t i, const auto& field) {
      if (field.key != key) return false;
      if (seen[i]) {
        error = duplicate_field(key);
      } else {
        seen[i] = true;
        error = decode_field(field, value, out);
      }
      return true;
    });
    if (error) return fail(std::move(*error));
  }
  any_field<R>([&](std::size_t i, const auto& field) {
    if (seen[i] || field.presence != Presence::Required) return false;
    error = missing_field(field.key);
    return true;
  });
  if (error) return fail(std::move(*error));
  return out;
}

// The array form: one element per field in declaration order; trailing fields past
// min_elements may be left off.
template <typename R>
Outcome<R> decode_array(const ArgValue& v) {
  constexpr std::size_t n = field_count<R>();
  const std::size_t given = v.items.size();
  R out{};
  std::optional<std::string> error;
  any_field<R>([&](std::size_t i, const auto& field) {
    if (i < given) {
      error = decode_field(field, v.items[i], out);
    } else if (i < min_elements<R>()) {
      error = invalid_length(given, "struct " + std::string(RecordShape<R>::name) + " with " +
                                        std::to_string(n) + " elements");
    }
    return error.has_value();
  });
  if (error) return fail(std::move(*error));
  if (given > n) return fail(invalid_length(given, "fewer elements in array"));
  return out;
}

}  // namespace detail

template <typename R>
struct Decode<R, std::enable_if_t<IsRecord<R>::value>> {
  static Outcome<R> from(const ArgValue& v) {
    if (v.kind == ArgValue::Kind::Object) return detail::decode_object<R>(v);
    if (v.kind == ArgValue::Kind::Array) return detail::decode_array<R>(v);
    return fail(invalid_type(v, "struct " + std::string(RecordShape<R>::name)));
  }
};

}  // namespace tarno::bridge
