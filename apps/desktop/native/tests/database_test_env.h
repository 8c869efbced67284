// Shared fixture of the database suites: the storage fixture's private home, real database
// workers over an in-memory secure store, a counter of tray refreshes, and services whose command
// handlers are the application's own.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "app/builtin_commands.h"
#include "bridge/dispatcher.h"
#include "platform/fake/fake_platform.h"
#include "platform/fake/fake_secure_store.h"
#include "runtime/runtime.h"
#include "state/app_state.h"
#include "storage/database_key.h"
#include "storage/database_workers.h"
#include "storage_test_env.h"

namespace tarno::testing_support {

class DatabaseTest : public StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    start_workers();
  }
  void TearDown() override {
    stop_workers();
    StorageTest::TearDown();
  }

  void start_workers() {
    auto started = start_database_workers(store);
    ASSERT_TRUE(started.ok()) << started.error();
    workers = started.value();
    workers->tray_notice->connect([this](const TrayChange& change) {
      if (std::holds_alternative<TrayRecentClipsChanged>(change)) ++tray_refreshes;
    });
  }

  // Drops every sender and waits until both threads have ended.
  void stop_workers() {
    if (!workers) return;
    const auto lifetime = workers->lifetime;
    workers.reset();
    EXPECT_TRUE(wait_for_workers_to_end(lifetime, std::chrono::seconds(30)));
  }

  RequestSender writer() const { return write_worker_sender(*workers); }
  RequestSender reader() const { return read_worker_sender(*workers); }

  // The answer of a write that must succeed.
  ExecuteReply execute(const std::string& sql, std::vector<Json> params = {}) {
    auto answer = request_execute(writer(), sql, std::move(params));
    EXPECT_TRUE(answer.ok()) << sql << ": " << (answer ? "" : answer.error());
    return answer ? answer.value() : ExecuteReply{};
  }
  std::vector<Json> select(const std::string& sql, std::vector<Json> params = {}) {
    auto rows = request_query_objects(reader(), sql, std::move(params));
    EXPECT_TRUE(rows.ok()) << sql << ": " << (rows ? "" : rows.error());
    return rows ? rows.value() : std::vector<Json>{};
  }
  std::uint64_t revision() {
    auto answer = request_revision(writer());
    EXPECT_TRUE(answer.ok());
    return answer ? answer.value() : 0;
  }

  // A connection of the test's own to the encrypted library, keyed like the workers' are.
  Connection open_library_directly() {
    auto key = database_key(*store);
    EXPECT_TRUE(key.ok());
    auto opened = Connection::open(database());
    EXPECT_TRUE(opened.ok());
    Connection connection = std::move(opened.value());
    EXPECT_TRUE(
        connection
            .exec("PRAGMA key = " + raw_key_literal(key.value()) + "; PRAGMA busy_timeout = 5000;")
            .ok());
    return connection;
  }

  std::shared_ptr<fake::FakeSecureStore> store = std::make_shared<fake::FakeSecureStore>();
  std::shared_ptr<DatabaseWorkers> workers;
  std::atomic<int> tray_refreshes{0};
};

// A database fixture that also calls commands through the bridge, as the pages do.
class CommandTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    state = std::make_unique<AppState>(workers);
    services = std::make_unique<Services>(
        Services{*state, llm, runtime, main, events, windows, &builtin_commands()});
    services->secure_store = store.get();
  }
  void TearDown() override {
    runtime.shutdown();
    services.reset();
    state.reset();
    DatabaseTest::TearDown();
  }

  // The one answer of a call (waiting up to 60 s).
  CallReply call(std::string name, CallBody body, std::map<std::string, std::string> headers = {}) {
    auto promise = std::make_shared<std::promise<CallReply>>();
    auto answered = promise->get_future();
    CommandCall c{std::move(name),
                  std::move(body),
                  std::move(headers),
                  "main",
                  Responder([promise](CallReply reply) { promise->set_value(std::move(reply)); }),
                  1};
    if (!dispatch_command(*services, c)) return ErrorReply{"(not a command)"};
    if (answered.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return ErrorReply{"(no answer within 60 s)"};
    }
    return answered.get();
  }
  CallReply call_json(std::string name, std::string args = "{}") {
    return call(std::move(name), JsonBody{std::move(args)});
  }

  // "ok:" and the JSON text, "error:" and the sentence, or "bytes:" and the byte count.
  static std::string shown(const CallReply& reply) {
    if (const auto* json = std::get_if<JsonReply>(&reply)) return "ok:" + json->text;
    if (const auto* bytes = std::get_if<BytesReply>(&reply)) {
      return "bytes:" + std::to_string(bytes->bytes.size());
    }
    return "error:" + std::get<ErrorReply>(reply).message;
  }

  std::unique_ptr<AppState> state;
  LlmState llm;
  Runtime runtime{2, 4};
  fake::FakeMainThread main;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  std::unique_ptr<Services> services;
};

}  // namespace tarno::testing_support
