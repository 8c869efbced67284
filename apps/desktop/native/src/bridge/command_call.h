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
  std::string text;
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

// Answers a call exactly once; later answers are ignored. Safe to call from any thread.
class Responder {
 public:
  explicit Responder(std::function<void(CallReply)> send)
      : state_(std::make_shared<State>(std::move(send))) {}

  void respond(CallReply reply) const {
    std::function<void(CallReply)> send;
    {
      std::lock_guard guard(state_->lock);
      if (state_->done) return;
      state_->done = true;
      send = std::move(state_->send);
    }
    if (send) send(std::move(reply));
  }
  bool answered() const {
    std::lock_guard guard(state_->lock);
    return state_->done;
  }

 private:
  struct State {
    explicit State(std::function<void(CallReply)> s) : send(std::move(s)) {}
    std::mutex lock;
    bool done = false;
    std::function<void(CallReply)> send;
  };
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  CallBody body;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string window;                          // label of the calling window
  Responder responder;
};

}  // namespace tarno
