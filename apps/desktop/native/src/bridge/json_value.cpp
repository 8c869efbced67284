// Parsing argument bodies through the JSON library's event reader into an order-keeping tree.
#include "bridge/json_value.h"

namespace tarno::bridge {
namespace {

// Builds an ArgValue tree from the JSON library's parse events, and offers key lookup and
// conversion to a generic JSON value on top of it. Each scalar is put into the slot that the
// innermost open container offers; a container is put there too and then pushed on the stack until
// its end event. A handler that returns false stops the parser, so the first fault ends the work
// and finish() reports it in place of the tree.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(ArgValue{}); }
  bool boolean(bool v) {
    ArgValue a;
    a.kind = ArgValue::Kind::Bool;
    a.boolean = v;
    return put(std::move(a));
  }
  bool number_integer(json::number_integer_t v) {
    ArgValue a;
    // Negative numbers arrive here, but so does "-0", whose value is 0; it becomes Uint, which
    // keeps Int strictly negative.
    if (v >= 0) {
      a.kind = ArgValue::Kind::Uint;
      a.whole = static_cast<std::uint64_t>(v);
    } else {
      a.kind = ArgValue::Kind::Int;
      a.integer = v;
    }
    return put(std::move(a));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    ArgValue a;
    a.kind = ArgValue::Kind::Uint;
    a.whole = v;
    return put(std::move(a));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    ArgValue a;
    a.kind = ArgValue::Kind::Float;
    a.number = v;
    return put(std::move(a));
  }
  bool string(json::string_t& v) {
    ArgValue a;
    a.kind = ArgValue::Kind::String;
    a.text = std::move(v);
    return put(std::move(a));
  }
  bool binary(json::binary_t&) { return fault("binary values are not JSON"); }
  bool start_object(std::size_t) {
    ArgValue a;
    a.kind = ArgValue::Kind::Object;
    return open(std::move(a));
  }
  bool key(json::string_t& k) {
    // The value is a Null placeholder until the next event fills it through slot(). Repeated keys
    // are appended, not merged.
    stack_.back()->members.emplace_back(std::move(k), ArgValue{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    ArgValue a;
    a.kind = ArgValue::Kind::Array;
    return open(std::move(a));
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " prefix.
    if (const auto cut = what.find("] ");
        !what.empty() && what.front() == '[' && cut != std::string::npos) {
      what.erase(0, cut + 2);
    }
    return fault(std::move(what));
  }

  Outcome<ArgValue> finish() {
    // Tested first, because after a fault root_ may hold a half-built tree.
    if (!error_.empty()) return fail(error_);
    return std::move(root_);
  }

 private:
  // Where the next value goes: the root, the next array element or the last announced key.
  ArgValue* slot() {
    if (stack_.empty()) return &root_;
    ArgValue* top = stack_.back();
    // Growing this vector may move its elements, yet the pointers on the stack stay good: they
    // name the open containers, and the elements moved here are siblings that are already closed.
    if (top->kind == ArgValue::Kind::Array) return &top->items.emplace_back();
    return &top->members.back().second;
  }
  bool put(ArgValue v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(ArgValue v) {
    // The root container counts as the first level: the 128th nested one still opens, the 129th is
    // refused. Scalars do not count.
    if (stack_.size() >= kMaxArgumentDepth) return fault("recursion limit exceeded");
    ArgValue* target = slot();
    *target = std::move(v);
    // Pushed only after the value is in place, since later events write into the stored container
    // and not into `v`.
    stack_.push_back(target);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fault(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  ArgValue root_;
  std::vector<ArgValue*> stack_;
  std::string error_;
};

}  // namespace

const ArgValue* ArgValue::find(std::string_view key) const {
  // Searched from the back, so {"a":1,"a":2} answers 2 for "a".
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

Outcome<ArgValue> parse_arguments(std::string_view text) {
  TreeBuilder builder;
  nlohmann::json::sax_parse(text, &builder);
  return builder.finish();
}

nlohmann::json to_json(const ArgValue& value) {
  switch (value.kind) {
    case ArgValue::Kind::Null:
      return nullptr;
    case ArgValue::Kind::Bool:
      return value.boolean;
    case ArgValue::Kind::Int:
      return value.integer;
    case ArgValue::Kind::Uint:
      return value.whole;
    case ArgValue::Kind::Float:
      return value.number;
    case ArgValue::Kind::String:
      return value.text;
    case ArgValue::Kind::Array: {
      auto out = nlohmann::json::array();
      // Recursion goes as deep as the value is nested; for trees from parse_arguments that is at
      // most kMaxArgumentDepth containers.
      for (const auto& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case ArgValue::Kind::Object: {
      auto out = nlohmann::json::object();
      // Assignment overwrites an earlier member of the same name, which agrees with what find()
      // answers.
      for (const auto& [key, member] : value.members) out[key] = to_json(member);
      return out;
    }
  }
  return nullptr;
}

}  // namespace tarno::bridge
