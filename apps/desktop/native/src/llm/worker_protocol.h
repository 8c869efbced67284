// The line protocol between the application and its language-model worker: one compact JSON
// object per line, requests tagged by `cmd` on the worker's standard input, events tagged by `kind`
// on its standard output. The parent passes every event on to the pages unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarno {

struct GenerateRequest {
  std::string id;
  std::string system;
  std::string user;
  std::uint64_t max_output_tokens = 0;
};

struct CancelRequest {
  std::string id;
};

using WorkerRequest = std::variant<GenerateRequest, CancelRequest>;

struct WorkerEvent {
  enum class Kind { Ready, Token, Done, Error };
  Kind kind = Kind::Ready;
  std::string id;
  std::string text;  // the token's text, or the error's message
  bool cancelled = false;

  static WorkerEvent ready() { return {}; }
  static WorkerEvent token(std::string id, std::string text) {
    return {Kind::Token, std::move(id), std::move(text), false};
  }
  static WorkerEvent done(std::string id, bool cancelled) {
    return {Kind::Done, std::move(id), {}, cancelled};
  }
  static WorkerEvent error(std::string id, std::string message) {
    return {Kind::Error, std::move(id), std::move(message), false};
  }
  bool operator==(const WorkerEvent&) const = default;
};

// What the parent's pump says when the worker's output ends with requests unanswered.
inline constexpr const char* kWorkerStopped =
    "The transform model stopped before it finished. Try again.";

// Compact form, tag first, fields in protocol order, no line feed.
std::string worker_event_to_json(const WorkerEvent& event);
std::string worker_request_to_json(const WorkerRequest& request);

// Strict decoding: the tag anywhere, every field required and typed, a field given twice, trailing
// text or nesting deeper than 128 levels rejects the line. Unknown fields are ignored.
std::optional<WorkerEvent> parse_worker_event(std::string_view line);
std::optional<WorkerRequest> parse_worker_request(std::string_view line);

// Reads lines from a descriptor through an 8 KiB buffer. A line ends at a line feed, which is
// dropped with one carriage return before it; the last line may lack the line feed. No limit on
// line length.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line; none at the end of input or on a read error.
  std::optional<std::string> next();

 private:
  int fd_;
  std::string pending_;
  std::size_t scanned_ = 0;
  bool ended_ = false;
};

}  // namespace tarno
