// Declaring a command handler: its parameters in order, each taken from one source, and its body.
//
//   registry.register_handler("record_support_line",
//       with(Arg<std::string>{"line"}).run([](Services&, std::string line) {
//         record_support_line(std::move(line));
//         return Done{};
//       }));
//
// Sources: Arg<T>{"key"} (required JSON argument), OptionalArg<T>{"key"} (missing or null is
// absent), CallingWindow{} (the caller's label), WholeRequest{} (body bytes and headers of a
// raw-body command), ChannelArg{} (the page channel under "channel"). The body receives
// Services& and then one value per source, and returns Outcome<V> or V. V is the reply: any
// encodable value (encode.h), Done for null, or RawReply for the raw-reply commands.
//
// The catalogue decides where the body runs: sync bodies on the main thread, async bodies on a
// task thread, async+pool bodies as one job on the blocking pool (the same job that took the
// arguments, and that answers). Arguments are always taken
// first, in declaration order; the first failure answers the call and the body never runs.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/blocking.h"
#include "bridge/catalogue.h"
#include "bridge/command_call.h"
#include "bridge/decode.h"
#include "bridge/encode.h"
#include "bridge/json_value.h"
#include "bridge/raw_request.h"
#include "bridge/services.h"
#include "core/outcome.h"

namespace tarno::bridge {

// The reply of a raw-reply command: bytes, sent without any encoding.
struct RawReply {
  std::vector<std::uint8_t> bytes;
};

template <typename T>
struct Arg {
  std::string_view key;
  using Value = T;
};
template <typename T>
struct OptionalArg {
  std::string_view key;
  using Value = std::optional<T>;
};
struct CallingWindow {
  using Value = std::string;
};
struct WholeRequest {
  using Value = RawRequest;
};
struct ChannelArg {
  std::string_view key = "channel";
  using Value = PageChannel;
};

inline constexpr std::string_view kChannelPrefix = "__tarno_channel__:";

// "invalid args `{K}` for command `{C}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "{C} failed unexpectedly: {what}", for an exception that escaped a body.
// The message of a caught failure, "unknown failure" for one that is not a std::exception.
std::string describe_exception(std::exception_ptr error);
std::string command_panicked(std::string_view command, std::exception_ptr error);

// The call's arguments, parsed once when the first JSON argument is taken.
class CallArguments {
 public:
  explicit CallArguments(CommandCall& call) : call_(call) {}
  CommandCall& call() { return call_; }
  // The value under `key`; null when the key is absent. Fails with the unwrapped reason when the
  // body is raw bytes or is not JSON.
  Outcome<const ArgValue*> lookup(std::string_view key);

 private:
  CommandCall& call_;
  std::optional<Outcome<ArgValue>> parsed_;
};

template <typename T>
Outcome<T> take(const Arg<T>& source, CallArguments& args) {
  const auto& name = args.call().name;
  auto found = args.lookup(source.key);
  if (!found) return fail(invalid_args(source.key, name, found.error()));
  if (*found == nullptr) {
    return fail(invalid_args(
        source.key, name, "command " + name + " missing required key " + std::string(source.key)));
  }
  auto value = decode<T>(**found);
  if (!value) return fail(invalid_args(source.key, name, value.error()));
  return value;
}

template <typename T>
Outcome<std::optional<T>> take(const OptionalArg<T>& source, CallArguments& args) {
  auto found = args.lookup(source.key);
  if (!found) return fail(invalid_args(source.key, args.call().name, found.error()));
  if (*found == nullptr || (*found)->is_null()) return std::optional<T>{};
  auto value = decode<T>(**found);
  if (!value) return fail(invalid_args(source.key, args.call().name, value.error()));
  return std::optional<T>(std::move(*value));
}

Outcome<std::string> take(const CallingWindow&, CallArguments& args);
Outcome<RawRequest> take(const WholeRequest&, CallArguments& args);
Outcome<PageChannel> take(const ChannelArg& source, CallArguments& args);

struct Handler {
  Reply reply = Reply::Json;
  // Runs in the place its mode asks for (main thread or task) and answers the call once.
  std::function<void(Services&, CommandCall, Mode)> invoke;
};

namespace detail {

template <typename T>
struct ResultValue {
  using type = T;
};
template <typename T>
struct ResultValue<Outcome<T>> {
  using type = T;
};

template <typename V>
void answer(const Responder& responder, Outcome<V> result) {
  if (!result) return responder.respond(ErrorReply{result.error()});
  if constexpr (std::is_same_v<V, RawReply>) {
    responder.respond(BytesReply{std::move(result->bytes)});
  } else {
    auto text = encode_reply(*result);
    if (!text) return responder.respond(ErrorReply{text.error()});
    responder.respond(JsonReply{std::move(*text)});
  }
}

}  // namespace detail

template <typename... Sources>
class Params {
 public:
  explicit Params(Sources... sources) : sources_(std::move(sources)...) {}

  template <typename Body>
  Handler run(Body body) const {
    using Raw = std::invoke_result_t<Body, Services&, typename Sources::Value...>;
    using V = typename detail::ResultValue<Raw>::type;
    using Values = std::tuple<std::optional<typename Sources::Value>...>;
    Handler handler;
    handler.reply = std::is_same_v<V, RawReply> ? Reply::Bytes : Reply::Json;
    handler.invoke = [sources = sources_, body](Services& services, CommandCall call, Mode mode) {
      CallArguments args(call);
      auto values = std::make_shared<Values>();
      std::optional<std::string> error;
      const bool taken = [&]<std::size_t... I>(std::index_sequence<I...>) {
        return ([&] {
          auto value = take(std::get<I>(sources), args);
          if (!value) {
            error = value.error();
            return false;
          }
          std::get<I>(*values).emplace(std::move(*value));
          return true;
        }() && ...);
      }
      (std::index_sequence_for<Sources...>{});
      if (!taken) return call.responder.respond(ErrorReply{std::move(*error)});

      // Runs the body with the taken values; what it throws becomes `on_throw`'s text.
      auto run_body = [&services, body, values](auto on_throw) -> Outcome<V> {
        try {
          return std::apply(
              [&](auto&... value) -> Outcome<V> { return body(services, std::move(*value)...); },
              *values);
        } catch (...) {
          return fail(on_throw(std::current_exception()));
        }
      };
      if (mode == Mode::AsyncPool) {
        // The dispatcher runs async+pool calls on the blocking pool: the body is that job.
        detail::answer(call.responder, run_body(job_panicked));
        return;
      }
      const std::string name = call.name;
      detail::answer(call.responder,
                     run_body([&name](std::exception_ptr e) { return command_panicked(name, e); }));
    };
    return handler;
  }

 private:
  std::tuple<Sources...> sources_;
};

template <typename... Sources>
Params<Sources...> with(Sources... sources) {
  return Params<Sources...>(std::move(sources)...);
}

}  // namespace tarno::bridge
