// Encoding replies and event payloads as JSON: records as objects with their keys in declaration
// order, absent optional values as null, integers at full width, 32-bit floats in their shortest
// form, non-finite floats as null.
//
// A record becomes encodable by declaring, next to it or in tarno::bridge,
//   void encode_fields(ObjectWriter& out, const MyRecord& r);
// that writes its fields in order: out.field("rowsAffected", r.rows_affected); ...
// A value that is not an object (an enumeration written as its name, say) declares
//   void encode_json(JsonWriter& out, const MyValue& v);
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/json_value.h"
#include "core/outcome.h"

namespace tarno::bridge {

class ObjectWriter;

class JsonWriter {
 public:
  void null() { out_ += "null"; }
  void boolean(bool v) { out_ += v ? "true" : "false"; }
  void integer(std::int64_t v);
  void whole(std::uint64_t v);
  void number(double v);
  void number(float v);
  void string(std::string_view text);
  // A stored JSON value, written unchanged.
  void json(const nlohmann::json& value);
  void arg_value(const ArgValue& value);

  void begin_array() { out_ += '['; }
  void end_array() { out_ += ']'; }
  void begin_object() { out_ += '{'; }
  void end_object() { out_ += '}'; }
  void comma() { out_ += ','; }
  void key(std::string_view name) {
    string(name);
    out_ += ':';
  }

  // The first fault met while writing, such as text that is not UTF-8.
  const std::optional<std::string>& error() const { return error_; }
  std::string take() { return std::move(out_); }

  template <typename T>
  void value(const T& v);

 private:
  std::string out_;
  std::optional<std::string> error_;
};

class ObjectWriter {
 public:
  explicit ObjectWriter(JsonWriter& out) : out_(out) {}
  template <typename T>
  ObjectWriter& field(std::string_view name, const T& v) {
    if (!first_) out_.comma();
    first_ = false;
    out_.key(name);
    out_.value(v);
    return *this;
  }

 private:
  JsonWriter& out_;
  bool first_ = true;
};

template <typename T>
void JsonWriter::value(const T& v) {
  if constexpr (std::is_same_v<T, Done> || std::is_same_v<T, std::nullptr_t>) {
    null();
  } else if constexpr (std::is_same_v<T, bool>) {
    boolean(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    whole(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    number(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    string(std::string_view(v));
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    json(v);
  } else if constexpr (std::is_same_v<T, ArgValue>) {
    arg_value(v);
  } else if constexpr (requires {
                         v.has_value();
                         *v;
                       }) {  // std::optional
    if (v.has_value()) {
      value(*v);
    } else {
      null();
    }
  } else if constexpr (requires {
                         v.begin()->first;
                         v.begin()->second;
                       }) {  // std::map
    begin_object();
    bool first = true;
    for (const auto& [name, member] : v) {
      if (!first) comma();
      first = false;
      key(name);
      value(member);
    }
    end_object();
  } else if constexpr (requires {
                         v.begin();
                         v.end();
                       }) {  // sequences
    begin_array();
    bool first = true;
    for (const auto& item : v) {
      if (!first) comma();
      first = false;
      value(item);
    }
    end_array();
  } else if constexpr (requires(ObjectWriter & o) { encode_fields(o, v); }) {
    begin_object();
    ObjectWriter object(*this);
    encode_fields(object, v);
    end_object();
  } else {
    encode_json(*this, v);
  }
}

// The JSON text of `value`, or "JSON error: {reason}".
template <typename T>
Outcome<std::string> encode_reply(const T& value) {
  JsonWriter out;
  out.value(value);
  if (out.error()) return fail("JSON error: " + *out.error());
  return out.take();
}

}  // namespace tarno::bridge
