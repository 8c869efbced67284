// The dispatcher: where each mode runs, raw bodies and their headers, raw replies, commands not
// built yet, failed bodies and jobs, and registration.
#include <atomic>

#include "app/builtin_commands.h"
#include "bridge/handler.h"
#include "bridge_test_support.h"
#include "core/diagnostic_log.h"

namespace tarno {
namespace {

using namespace bridge;
using testing::BridgeFixture;
using testing::error_of;
using testing::json_of;
using testing::thread_name;

// The thread a body ran on, noted from inside the body. It is compared with the thread that
// delivered the answer, which may be a different one.
struct Where {
  std::thread::id id;
  std::string name;
};

class BridgeDispatch : public BridgeFixture {
 protected:
  // gtest builds the fixture on the thread that runs the test body, so this is also the thread the
  // calls are made from.
  std::thread::id test_thread = std::this_thread::get_id();
  // Bodies append from task or pool threads while the test reads, hence the lock around the list.
  Locked<std::vector<Where>> ran;

  // Each call builds a fresh handler with the same body. Differences between commands therefore
  // come from their mode in the command table, not from the code that ran.
  Handler recorder() {
    return with().run([this](Services&) {
      ran.with([](auto& v) { v.push_back({std::this_thread::get_id(), thread_name()}); });
      return Done{};
    });
  }
  // Returns a copy made under the lock. At least one body must have run before, as back() on an
  // empty vector is undefined.
  Where last_run() {
    return ran.with([](auto& v) { return v.back(); });
  }
};

// Three commands, one per mode, share the same recording body.
TEST_F(BridgeDispatch, EachModeRunsWhereItShould) {
  ASSERT_TRUE(registry.register_handler("quit_app", recorder()));             // sync
  ASSERT_TRUE(registry.register_handler("show_notification", recorder()));    // async
  ASSERT_TRUE(registry.register_handler("library_total_count", recorder()));  // async+pool

  auto sync = call_json("quit_app");
  ASSERT_TRUE(sync);
  EXPECT_TRUE(sync->before_return);
  EXPECT_EQ(last_run().id, test_thread);

  auto task = call_json("show_notification");
  ASSERT_TRUE(task);
  EXPECT_NE(task->thread, test_thread);
  EXPECT_EQ(last_run().name, "tarno-task");

  // Three threads take part: the test's, one of the pool for the body, and a task for the answer.
  // The inequalities below tell them apart.
  auto pooled = call_json("library_total_count");
  ASSERT_TRUE(pooled);
  EXPECT_NE(pooled->thread, test_thread);
  EXPECT_NE(last_run().id, test_thread);
  EXPECT_NE(last_run().name, "tarno-task");
  // The answer is encoded and sent from a task, not from the pool.
  EXPECT_NE(pooled->thread, last_run().id);
  EXPECT_EQ(json_of(pooled->reply), "null");
}

// Proves overlap by making the first job wait for something that happens only after the second
// call has been answered. If calls ran strictly one after another, the wait would end after 10
// seconds with "timed out", so the test fails instead of hanging.
TEST_F(BridgeDispatch, ASlowJobDoesNotHoldUpLaterCalls) {
  std::promise<void> release;
  // share() gives a future that can be copied, which the lambda needs to stay copyable; a plain
  // std::future can only be moved.
  auto released = release.get_future().share();
  registry.register_handler("blob_list", with().run([released](Services&) {
    const bool ok = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    return std::vector<std::string>{ok ? "released" : "timed out"};
  }));
  registry.register_handler("computer_name", with().run([](Services&) { return "host"; }));
  // reply_json blocks until the answer is there, so the slow call gets its own thread and this one
  // stays free for the second call.
  auto slow = std::async(std::launch::async, [this] { return reply_json("blob_list"); });
  EXPECT_EQ(json_of(reply_json("computer_name")), R"("host")");
  release.set_value();
  EXPECT_EQ(json_of(slow.get()), R"(["released"])");
}

// A known command without a handler answers with a sentence naming it. The second call carries
// well-formed arguments, so the refusal does not depend on them.
TEST_F(BridgeDispatch, CommandsWithoutHandlersSaySoAndNeverSucceed) {
  EXPECT_EQ(error_of(reply_json("open_settings")),
            "open_settings is not available in this build yet.");
  EXPECT_EQ(error_of(reply_json("database_select", R"({"sql":"select 1","params":[]})")),
            "database_select is not available in this build yet.");
}

// Bodies that store the whole request let the test see what got through. The order matters: the
// refusals come first and `seen` must still be empty after them, then the accepted requests are
// inspected one by one.
TEST_F(BridgeDispatch, RawBodiesAndTheirHeaders) {
  std::vector<RawRequest> seen;
  // Handlers may run away from the test thread, so both storing and reading take this lock.
  std::mutex seen_lock;
  const auto keep = [&](Services&, RawRequest request) {
    std::lock_guard guard(seen_lock);
    seen.push_back(std::move(request));
    return Done{};
  };
  for (const char* name : {"blob_put", "blob_seal", "send_p2p_frame", "broadcast_p2p_frame",
                           "backup_archive_import_append", "ocr_image", "image_fingerprint_of"}) {
    ASSERT_TRUE(registry.register_handler(name, with(WholeRequest{}).run(keep))) << name;
  }
  const auto last = [&] {
    std::lock_guard guard(seen_lock);
    return seen.back();
  };

  // JSON bodies are refused before the headers are looked at.
  EXPECT_EQ(error_of(reply_json("blob_put")), "blob_put takes a binary body");
  EXPECT_EQ(error_of(call("blob_put", JsonBody{"{}"}, {{"tarno-blob-id", "abc"}})->reply),
            "blob_put takes a binary body");
  EXPECT_EQ(error_of(reply_json("send_p2p_frame")), "send_p2p_frame takes a binary body");
  EXPECT_EQ(error_of(reply_json("ocr_image")), "ocr_image takes the image as a binary body");
  // Unlike the others, this command answers null to a JSON body. The storing body is not what
  // produced it, because `seen` is still expected to be empty further down.
  EXPECT_EQ(json_of(reply_json("image_fingerprint_of", R"({"image":"data"})")), "null");

  // The body is raw in each row, so just the headers can cause the refusal. A value with non-ASCII
  // bytes or the DEL character 0x7f is treated like a missing header. An empty peer id is refused
  // too, although an empty blob id is accepted below.
  const struct {
    const char* command;
    std::map<std::string, std::string> headers;
    const char* refusal;
  } refused[] = {
      {"blob_put", {}, "blob_put needs a tarno-blob-id header"},
      {"blob_put", {{"tarno-blob-id", "caf\xc3\xa9"}}, "blob_put needs a tarno-blob-id header"},
      {"blob_put", {{"tarno-blob-id", "a\x7f"}}, "blob_put needs a tarno-blob-id header"},
      {"blob_put", {{"tarno-blob-overwrite", "1"}}, "blob_put needs a tarno-blob-id header"},
      {"send_p2p_frame", {}, "send_p2p_frame needs a tarno-peer-id header"},
      {"send_p2p_frame", {{"tarno-peer-id", ""}}, "send_p2p_frame needs a tarno-peer-id header"},
      {"backup_archive_import_append",
       {},
       "backup_archive_import_append needs a tarno-archive header"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(error_of(reply_raw(c.command, {1}, c.headers)), c.refusal) << c.command;
  }
  EXPECT_TRUE(seen.empty());

  // Header names match without regard to case: `Tarno-Blob-Id` is found as `tarno-blob-id`.
  // Present but empty is enough for this header, and "true" does not pass for "1".
  EXPECT_EQ(json_of(reply_raw("blob_put", {1, 2, 3},
                              {{"Tarno-Blob-Id", ""}, {"tarno-blob-overwrite", "true"}})),
            "null");
  EXPECT_EQ(last().body, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(last().header("tarno-blob-id"), "");
  EXPECT_FALSE(last().header_is("tarno-blob-overwrite", "1"));

  // A tab is the control character that a header value may contain, and it arrives unchanged. An
  // empty raw body is accepted as well.
  reply_raw("blob_put", {}, {{"tarno-blob-id", "x\ty"}, {"tarno-blob-overwrite", "1"}});
  EXPECT_EQ(last().header("tarno-blob-id"), "x\ty");
  EXPECT_TRUE(last().header_is("tarno-blob-overwrite", "1"));

  reply_raw("blob_seal", {9}, {{"tarno-blob-iv", "Deterministic"}, {"tarno-blob-key", "k\xff"}});
  // Unlike header names, values are compared with regard to case.
  EXPECT_FALSE(last().header_is("tarno-blob-iv", "deterministic"));
  EXPECT_EQ(last().header("tarno-blob-key").value_or(""), "");  // a value that does not count
  reply_raw("blob_seal", {9}, {{"tarno-blob-iv", "deterministic"}});
  EXPECT_TRUE(last().header_is("tarno-blob-iv", "deterministic"));

  // An empty `tarno-archive` passes, while leaving it out was refused above: the header has to be
  // there, its content is not checked at this point.
  EXPECT_EQ(json_of(reply_raw("backup_archive_import_append", {1}, {{"tarno-archive", ""}})),
            "null");
  EXPECT_EQ(json_of(reply_raw("send_p2p_frame", {5}, {{"tarno-peer-id", "peer-1"}})), "null");
  EXPECT_EQ(last().header("tarno-peer-id"), "peer-1");
  EXPECT_EQ(json_of(reply_raw("broadcast_p2p_frame", {})), "null");
  EXPECT_EQ(json_of(reply_raw("image_fingerprint_of", {0x89, 'P', 'N', 'G'})), "null");
  // The four bytes reached the body, in contrast to the JSON form of the same command.
  EXPECT_EQ(last().body.size(), 4u);
}

// Three outcomes of one command. An empty RawReply is still a bytes reply of length zero, so a
// missing blob is not an error, while fail() gives an error sentence. The explicit return type
// lets the lambda return either.
TEST_F(BridgeDispatch, RawRepliesAreBytesNeverJson) {
  ASSERT_TRUE(registry.register_handler(
      "blob_get",
      with(Arg<std::string>{"id"}).run([](Services&, std::string id) -> Outcome<RawReply> {
        if (id == "missing") return RawReply{};
        if (id == "broken") return fail("That blob could not be read.");
        return RawReply{{0, 1, 2, 255}};
      })));
  auto found = reply_json("blob_get", R"({"id":"a"})");
  ASSERT_TRUE(std::holds_alternative<BytesReply>(found));
  EXPECT_EQ(std::get<BytesReply>(found).bytes, (std::vector<std::uint8_t>{0, 1, 2, 255}));
  auto missing = reply_json("blob_get", R"({"id":"missing"})");
  ASSERT_TRUE(std::holds_alternative<BytesReply>(missing));
  EXPECT_TRUE(std::get<BytesReply>(missing).bytes.empty());
  EXPECT_EQ(error_of(reply_json("blob_get", R"({"id":"broken"})")), "That blob could not be read.");
}

// A returned failure is passed on word for word. An exception is caught and wrapped, with a
// different sentence when the body was a blocking job. In the last case the body succeeds and
// encoding its result fails, since the byte 0xfe never occurs in UTF-8.
TEST_F(BridgeDispatch, FailuresOfBodiesJobsAndEncodingAreErrorSentences) {
  registry.register_handler("open_updates", with().run([](Services&) -> Outcome<Done> {
    return fail("The update feed is unreachable.");
  }));
  registry.register_handler("computer_name", with().run([](Services&) -> std::string {
    throw std::runtime_error("boom");
  }));
  registry.register_handler("installed_apps", with().run([](Services&) -> Outcome<Done> {
    throw std::runtime_error("pool boom");
  }));
  registry.register_handler("llm_status",
                            with().run([](Services&) { return std::string("\xfe"); }));
  EXPECT_EQ(error_of(reply_json("open_updates")), "The update feed is unreachable.");
  EXPECT_EQ(error_of(reply_json("computer_name")), "computer_name failed unexpectedly: boom");
  EXPECT_EQ(error_of(reply_json("installed_apps")), "The blocking job panicked: pool boom");
  EXPECT_EQ(error_of(reply_json("llm_status")),
            "JSON error: invalid UTF-8 byte 0xfe at offset 0 of a string");
}

TEST(BridgeBlocking, AJobDroppedByAStoppedRuntimeIsAnsweredAsCancelled) {
  // Held by pointer so that the test decides when the runtime is destroyed, which has to come
  // before the answer is checked.
  auto stopped = std::make_unique<Runtime>(1, 1);
  stopped->shutdown();
  std::optional<std::string> answer;
  // Submitted after the shutdown. Had the job run, the answer would be "ran"; had the callback
  // been lost, the optional would stay empty. Both fail the comparison below.
  run_blocking<int>(
      *stopped, [] { return Outcome<int>(1); },
      [&answer](Outcome<int> r) { answer = r ? "ran" : r.error(); });
  stopped.reset();  // the pool lets go of the job it never ran
  EXPECT_EQ(answer, kJobCancelled);
}

// Inner scopes force the destructors to run before the count. The first responder sends "1",
// ignores the second respond() and adds nothing when destroyed. The other one was never answered,
// so its destructor sends kNoAnswer. That makes two replies in all.
TEST_F(BridgeDispatch, AResponderAnswersOnceEvenWhenDropped) {
  std::vector<CallReply> got;
  {
    Responder responder([&got](CallReply r) { got.push_back(std::move(r)); });
    responder.respond(JsonReply{"1"});
    responder.respond(JsonReply{"2"});
    EXPECT_TRUE(responder.answered());
  }
  {
    Responder forgotten([&got](CallReply r) { got.push_back(std::move(r)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(json_of(got[0]), "1");
  EXPECT_EQ(error_of(got[1]), kNoAnswer);
}

// Registration checks the name, whether it is taken, whether the reply kind fits the command, and
// whether the handler is empty. Names are case-sensitive, so `Quit_app` is unknown. Each refusal
// returns false and adds a sentence in call order, and the size stays 1 because quit_app alone was
// accepted.
TEST_F(BridgeDispatch, RegistrationRefusesWhatDoesNotFitTheTable) {
  EXPECT_FALSE(registry.register_handler("not_a_command", recorder()));
  EXPECT_FALSE(registry.register_handler("Quit_app", recorder()));
  EXPECT_TRUE(registry.register_handler("quit_app", recorder()));
  EXPECT_FALSE(registry.register_handler("quit_app", recorder()));
  EXPECT_FALSE(registry.register_handler("blob_get", with().run([](Services&) { return 1; })));
  EXPECT_FALSE(
      registry.register_handler("blob_list", with().run([](Services&) { return RawReply{}; })));
  EXPECT_FALSE(registry.register_handler("blob_has", Handler{}));
  EXPECT_EQ(registry.refusals(),
            (std::vector<std::string>{
                "not_a_command is not a command.", "Quit_app is not a command.",
                "quit_app already has a handler.", "blob_get answers raw bytes, not JSON.",
                "blob_list answers JSON, not raw bytes.", "blob_has was given an empty handler."}));
  EXPECT_EQ(registry.size(), 1u);
}

TEST_F(BridgeDispatch, BuiltInLogCommands) {
  services.commands = &builtin_commands();  // the application's own handlers
  // The rings outlive a single test, so they are cleared here and again at the end; leftover lines
  // would change the counts.
  reset_diagnostic_rings_for_tests();
  log_diagnostic("setup", "phase=tray failed");
  log_diagnostic("ts", "forwarded by a page");
  EXPECT_EQ(json_of(reply_json("record_support_line", R"({"line":""})")), "null");
  EXPECT_EQ(json_of(reply_json("record_support_line", R"({"line":"page \"x\" failed"})")), "null");
  EXPECT_EQ(error_of(reply_json("record_support_line", R"({"line":5})")),
            "invalid args `line` for command `record_support_line`: invalid type: integer `5`, "
            "expected a string");
  // Lines come back in the order recorded, the empty one included. The refused numeric line left
  // no trace.
  EXPECT_EQ(json_of(reply_json("support_log_lines")), R"(["","page \"x\" failed"])");
  const auto lines = nlohmann::json::parse(json_of(reply_json("diagnostic_log_lines")));
  // Two diagnostics were logged but one is listed: the line logged under "ts" is left out.
  ASSERT_EQ(lines.size(), 1u);
  // Only the text from the closing bracket on is compared, so what stands before it in the line
  // may vary.
  EXPECT_NE(lines[0].get<std::string>().find("] phase=tray failed"), std::string::npos);
  reset_diagnostic_rings_for_tests();
}

}  // namespace
}  // namespace tarno
