// One call of a native command as the shell hands it over: never any toolkit type, so the
// dispatcher and its tests run without a display.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace tarno {

// A JSON argument text or a raw byte body.
struct JsonBody {
  std::string text;  // an argument object; empty counts as {}
};
struct RawBody {
  std::vector<std::uint8_t> bytes;
};
using CallBody = std::variant<JsonBody, RawBody>;

// The one answer a command gives.
struct JsonReply {
  std::string text;  // an encoded JSON value
};
struct BytesReply {
  std::vector<std::uint8_t> bytes;
};
struct ErrorReply {
  std::string message;
};
using CallReply = std::variant<JsonReply, BytesReply, ErrorReply>;

inline constexpr const char* kNoAnswer = "The command ended without an answer.";

// Answers a call exactly once; later answers are ignored. Safe to call from any thread. Copies
// share one answer; when the last copy goes away unanswered (a dropped task), the call is
// answered with kNoAnswer so the page never waits forever.
class Responder {
 public:
  explicit Responder(std::function<void(CallReply)> send)
      : state_(std::make_shared<State>(std::move(send))) {}

  void respond(CallReply reply) const { state_->respond(std::move(reply)); }
  bool answered() const {
    std::lock_guard guard(state_->lock);
    return state_->done;
  }

 private:
  struct State {
    explicit State(std::function<void(CallReply)> s) : send(std::move(s)) {}
    ~State() { respond(ErrorReply{kNoAnswer}); }
    void respond(CallReply reply) {
      std::function<void(CallReply)> out;
      {
        std::lock_guard guard(lock);
        if (done) return;
        done = true;
        out = std::move(send);
      }
      if (out) out(std::move(reply));
    }
    mutable std::mutex lock;
    bool done = false;
    std::function<void(CallReply)> send;
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  CallBody body;
  std::map<std::string, std::string> headers;  // request headers; names compare in lower case
  std::string window;                          // label of the calling window
  Responder responder;
  // Which page load of that window made the call; channels the page creates live as long as it.
  std::uint64_t page = 0;
};

}  // namespace tarno
