// Shared set-up of the bridge suites: services over the fake platform with a registry of the
// test's own, and a call helper that waits for the one answer.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "bridge/dispatcher.h"
#include "bridge/registry.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_platform.h"

namespace tarno::testing {

// Thread names on Linux take at most 16 bytes with the terminator, so 32 is ample. The buffer
// starts zeroed, which makes the result an empty string if the lookup fails.
inline std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct Answer {
  CallReply reply;
  // The thread that ran the responder, so a test can tell an answer given on its own thread from
  // one given by a worker.
  std::thread::id thread;
  bool before_return = false;  // delivered before dispatch_command returned
};

// For a reply that is not an error, returns its text in a marked form, so a failed comparison
// shows what came instead and no wrong variant is read.
inline std::string error_of(const CallReply& reply) {
  const auto* e = std::get_if<ErrorReply>(&reply);
  return e ? e->message
           : "(not an error: " +
                 (std::holds_alternative<JsonReply>(reply) ? std::get<JsonReply>(reply).text
                                                           : std::string("bytes")) +
                 ")";
}

inline std::string json_of(const CallReply& reply) {
  if (const auto* j = std::get_if<JsonReply>(&reply)) return j->text;
  if (const auto* e = std::get_if<ErrorReply>(&reply)) return "(error: " + e->message + ")";
  return "(bytes)";
}

class BridgeFixture : public ::testing::Test {
 protected:
  AppState state{nullptr};
  LlmState llm;
  Runtime runtime{2, 2};
  fake::FakeMainThread main;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  bridge::CommandRegistry registry;
  fake::FakeClock clock;
  // Built from the members above, which C++ initialises in declaration order, so it must stay
  // below them. A suite can point services.commands at another registry in its SetUp.
  Services services{state, llm, runtime, main, events, windows, &registry, nullptr, clock};
  // How long `call` waits for the answer; suites running a model on a loaded machine raise it.
  std::chrono::seconds answer_wait{10};

  // Stops the runtime while the other members still exist; work still running could otherwise
  // touch state or events during their destruction.
  void TearDown() override { runtime.shutdown(); }

  // Nothing when the name is not a command; otherwise its one answer (waiting `answer_wait`).
  std::optional<Answer> call(std::string name, CallBody body,
                             std::map<std::string, std::string> headers = {},
                             std::string window = "main", std::uint64_t page = 1) {
    // Shared with the responder because an answer may come after this function has timed out and
    // returned. A promise takes one value, so a second answer would throw.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    auto returned = std::make_shared<std::atomic<bool>>(false);
    CommandCall c{std::move(name),
                  std::move(body),
                  std::move(headers),
                  std::move(window),
                  Responder([promise, returned](CallReply reply) {
                    promise->set_value(
                        Answer{std::move(reply), std::this_thread::get_id(), !returned->load()});
                  }),
                  page};
    const bool handled = dispatch_command(services, c);
    // An answer given inside dispatch_command finds this still false and is marked before_return.
    returned->store(true);
    // An unknown name will never be answered, so this returns at once and does not sit out the
    // wait.
    if (!handled) return std::nullopt;
    // A timeout also returns nothing, but it records a test failure, which sets it apart from an
    // unknown command.
    if (future.wait_for(answer_wait) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << answer_wait.count() << " s";
      return std::nullopt;
    }
    return future.get();
  }

  std::optional<Answer> call_json(std::string name, std::string args = "{}") {
    return call(std::move(name), JsonBody{std::move(args)});
  }

  // Turns a missing answer into an error reply, so the result can go straight into error_of or
  // json_of without a check.
  CallReply reply_json(std::string name, std::string args = "{}") {
    auto answer = call_json(std::move(name), std::move(args));
    if (!answer) return ErrorReply{"(no answer)"};
    return answer->reply;
  }

  CallReply reply_raw(std::string name, std::vector<std::uint8_t> bytes,
                      std::map<std::string, std::string> headers = {}) {
    auto answer = call(std::move(name), RawBody{std::move(bytes)}, std::move(headers));
    if (!answer) return ErrorReply{"(no answer)"};
    return answer->reply;
  }
};

}  // namespace tarno::testing
