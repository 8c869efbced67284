/*
 * Turns worker requests and events into JSON lines and back, and cuts a descriptor's byte stream
 * into such lines. Writing is done by hand with fixed keys, and only the strings pass through
 * append_quoted. Reading goes through a SAX handler that gathers the top-level fields of one
 * object into a map, from which the two parse functions pick and type-check what each message
 * needs. A line that does not fit gives no value instead of an exception.
 */
#include "llm/worker_protocol.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>

#include "core/quoted.h"

namespace tarno {

namespace {

// One top-level field as far as the protocol cares: its text, flag or count, or "something else".
struct FieldValue {
  // Other marks a field that is present but of a type the protocol does not use, so it fails a
  // type check just as a missing field would.
  enum class Type { String, Bool, Unsigned, Other } type = Type::Other;
  std::string text;
  bool flag = false;
  std::uint64_t count = 0;
};

// Collects the top-level fields of one object. Nested values are walked only for their depth.
// The DOM parser would keep one of two equal keys silently, so duplicates are caught here.
class TopLevelFields final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Containers open at once, the line's own object included: a value inside it may be nested at
  // most 127 levels deep.
  static constexpr int kMaxDepth = 128;
  // The transparent comparator allows lookups by string_view without building a string.
  std::map<std::string, FieldValue, std::less<>> fields;

  // An empty FieldValue has type Other: null is recorded as present but unusable.
  bool null() override { return value({}); }
  bool boolean(bool b) override {
    FieldValue v{FieldValue::Type::Bool, {}, b, 0};
    return value(std::move(v));
  }
  // The library reports negative integers here and non-negative ones through number_unsigned, so a
  // count of -1 becomes Other and is refused.
  bool number_integer(number_integer_t) override { return value({}); }
  bool number_unsigned(number_unsigned_t n) override {
    FieldValue v{FieldValue::Type::Unsigned, {}, false, n};
    return value(std::move(v));
  }
  // Fractions and exponents land here, and so do integers too large for 64 bits; none of them can
  // serve as a count.
  bool number_float(number_float_t, const string_t&) override { return value({}); }
  bool string(string_t& s) override {
    FieldValue v{FieldValue::Type::String, std::move(s), false, 0};
    return value(std::move(v));
  }
  bool binary(binary_t&) override { return value({}); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // the line must be an object
    return open();
  }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    // Only the line's own keys matter. Keys of nested objects are skipped, so a repeat among them
    // does not reject the line.
    if (depth_ != 1) return true;
    if (fields.contains(k)) return false;
    key_ = std::move(k);
    // The key is entered before its value arrives, so a second equal key is caught by the test
    // above. key_ then tells value() and open() where to store what follows.
    fields.emplace(key_, FieldValue{});
    return true;
  }
  // Returning false makes sax_parse report failure instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool value(FieldValue v) {
    // A bare value such as 5 or "x" is valid JSON but not an object, so it stops the parse.
    if (depth_ == 0) return false;
    if (depth_ == 1) fields[key_] = std::move(v);
    return true;
  }
  bool open() {
    // A nested object or array is stored under its key as Other before the depth rises; its
    // contents then arrive at depth 2 or more and are dropped.
    if (depth_ == 1) fields[key_] = FieldValue{};
    // The line's own object makes the depth 1. The 128th open container is accepted, and the 129th
    // stops the parse.
    return ++depth_ <= kMaxDepth;
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

std::optional<std::map<std::string, FieldValue, std::less<>>> read_fields(std::string_view line) {
  TopLevelFields fields;
  try {
    // The final argument asks for strict parsing, which refuses anything but white space after the
    // object.
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &fields,
                                   nlohmann::json::input_format_t::json, true))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::move(fields.fields);
}

using Fields = std::map<std::string, FieldValue, std::less<>>;

// The pointer leads into the map, so it is valid only as long as the map is. The parse functions
// copy the text into their result before their map goes away.
const std::string* text_field(const Fields& f, std::string_view name) {
  auto it = f.find(name);
  if (it == f.end() || it->second.type != FieldValue::Type::String) return nullptr;
  return &it->second.text;
}

}  // namespace

std::string worker_event_to_json(const WorkerEvent& event) {
  std::string out;
  out.reserve(128);
  switch (event.kind) {
    case WorkerEvent::Kind::Ready:
      out += R"({"kind":"ready"})";
      // Returns early because this literal already has its closing brace; the other kinds share
      // the one added at the end.
      return out;
    case WorkerEvent::Kind::Token:
      out += R"({"kind":"token","id":)";
      append_quoted(out, event.id);
      out += R"(,"text":)";
      append_quoted(out, event.text);
      break;
    case WorkerEvent::Kind::Done:
      out += R"({"kind":"done","id":)";
      append_quoted(out, event.id);
      out += event.cancelled ? R"(,"cancelled":true)" : R"(,"cancelled":false)";
      break;
    case WorkerEvent::Kind::Error:
      out += R"({"kind":"error","id":)";
      append_quoted(out, event.id);
      out += R"(,"message":)";
      append_quoted(out, event.text);
      break;
  }
  out += '}';
  return out;
}

std::string worker_request_to_json(const WorkerRequest& request) {
  std::string out;
  out.reserve(128);
  if (const auto* g = std::get_if<GenerateRequest>(&request)) {
    out += R"({"cmd":"generate","id":)";
    append_quoted(out, g->id);
    out += R"(,"system":)";
    append_quoted(out, g->system);
    out += R"(,"user":)";
    append_quoted(out, g->user);
    out += R"(,"max_output_tokens":)";
    out += std::to_string(g->max_output_tokens);
  } else {
    out += R"({"cmd":"cancel","id":)";
    // Anything that is not a GenerateRequest is taken to be a CancelRequest. A third alternative
    // in the variant would make std::get throw here.
    append_quoted(out, std::get<CancelRequest>(request).id);
  }
  out += '}';
  return out;
}

std::optional<WorkerEvent> parse_worker_event(std::string_view line) {
  auto fields = read_fields(line);
  if (!fields) return std::nullopt;
  const std::string* kind = text_field(*fields, "kind");
  if (!kind) return std::nullopt;
  // Ready is settled before the id is looked up, since it is the one event that carries none.
  if (*kind == "ready") return WorkerEvent::ready();
  const std::string* id = text_field(*fields, "id");
  if (!id) return std::nullopt;
  if (*kind == "token") {
    const std::string* text = text_field(*fields, "text");
    if (!text) return std::nullopt;
    return WorkerEvent::token(*id, *text);
  }
  if (*kind == "done") {
    auto it = fields->find("cancelled");
    if (it == fields->end() || it->second.type != FieldValue::Type::Bool) return std::nullopt;
    return WorkerEvent::done(*id, it->second.flag);
  }
  if (*kind == "error") {
    const std::string* message = text_field(*fields, "message");
    if (!message) return std::nullopt;
    return WorkerEvent::error(*id, *message);
  }
  return std::nullopt;
}

std::optional<WorkerRequest> parse_worker_request(std::string_view line) {
  auto fields = read_fields(line);
  if (!fields) return std::nullopt;
  const std::string* cmd = text_field(*fields, "cmd");
  const std::string* id = text_field(*fields, "id");
  // Both commands need an id, so it is checked once here, before they part ways.
  if (!cmd || !id) return std::nullopt;
  if (*cmd == "cancel") return CancelRequest{*id};
  if (*cmd != "generate") return std::nullopt;
  const std::string* system = text_field(*fields, "system");
  const std::string* user = text_field(*fields, "user");
  auto budget = fields->find("max_output_tokens");
  if (!system || !user || budget == fields->end() ||
      budget->second.type != FieldValue::Type::Unsigned)
    return std::nullopt;
  return GenerateRequest{*id, *system, *user, budget->second.count};
}

// Serves buffered lines first and reads only when no full line is left. With "ab\r\ncd" buffered,
// the feed is at 3, so "ab" is returned and "cd" stays; at the end of input the next call returns
// "cd", and the one after returns nothing. An empty line comes back as an empty string, not as the
// end.
std::optional<std::string> LineReader::next() {
  for (;;) {
    const auto feed = pending_.find('\n', scanned_);
    if (feed != std::string::npos) {
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed + 1);
      // The rest has not been searched yet and may hold more line feeds from the same read.
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    // Everything so far has no line feed, so the next search starts at the new bytes. A long line
    // arriving in many pieces is not scanned again from its start.
    scanned_ = pending_.size();
    if (ended_) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      // A moved-from string has unspecified content, so it is cleared to make the next call see an
      // empty buffer and report the end.
      pending_.clear();
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    char buffer[8192];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    // A signal that interrupts the read is not an end of input, so the read is tried again.
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the input like its end, and what is buffered is not a whole line.
    if (got < 0) return std::nullopt;
    // Does not return yet: the next pass hands out a last line without a line feed. Once set, the
    // flag also keeps later calls from reading the descriptor again.
    if (got == 0) ended_ = true;
    pending_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tarno
