// Supervision of the language-model worker through its commands, with real child processes: the
// stand-in worker of tests/tools for crashes, stalls and model changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "bridge_test_support.h"
#include "llm/llm_commands.h"
#include "llm/worker_supervisor.h"
#include "state/llm_worker_state.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace tarno {
namespace {

using testing::error_of;
using testing::json_of;

// The file a transform loads as long as nothing has been selected, relative to the models folder.
constexpr const char* kLiteFile = "llm/SmolLM2-135M-Instruct.Q4_1.gguf";
constexpr const char* kBalancedFile = "llm/qwen2.5-1.5b-instruct-q4_k_m.gguf";

// Drives the worker through the bridge commands, with a test program as the child process and the
// fixture's clock for idle times. Answers come back as events from the supervisor's pump, so the
// tests wait for an event before they look at the state it implies.
class LlmSupervisorTest : public testing::BridgeFixture {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() /
            ("tarno-llmsup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    ::setenv("XDG_DATA_HOME", home_.c_str(), 1);
    root_ = home_ / "com.tarno.desktop" / "models";
    register_llm_commands(registry);
    // The test worker lies beside the test binary, and /proc/self/exe finds it whatever the
    // current folder is. The path must be set before the first command that starts a worker.
    llm.worker->program =
        (fs::read_symlink("/proc/self/exe").parent_path() / "fake_llm_worker").string();
  }
  void TearDown() override {
    // The pump sends into `events`, which goes before `llm`.
    stop_llm_worker(llm);
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(home_);
    BridgeFixture::TearDown();
  }
  // The content does not matter to the test worker, which reports only the path it was given; the
  // supervisor needs a regular file there.
  void put_model(const char* relative) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "weights";
  }
  // The user text steers the test worker: "hang", "stall" and "signal" hold back the answer in
  // different ways, while "u" is answered at once.
  CallReply transform(const std::string& id, const std::string& user) {
    return reply_json(
        "llm_transform",
        json({{"id", id}, {"system", "s"}, {"user", user}, {"maxOutputTokens", 16}}).dump());
  }
  // Collects "llm://event" payloads until one satisfies `until` (60 s at most).
  template <typename Until>
  std::vector<json> events_until(Until until) {
    std::vector<json> seen;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
      for (const auto& e : events.take()) {
        EXPECT_EQ(e.event, "llm://event");
        seen.push_back(json::parse(e.payload));
        // What follows the match in the same batch is dropped, so a test should wait for the last
        // event it needs.
        if (until(seen.back())) return seen;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the awaited event did not come";
    return seen;
  }
  static auto done_of(const std::string& id) {
    // The id is captured by value, since the returned function outlives the argument.
    return [id](const json& e) { return e["kind"] == "done" && e["id"] == id; };
  }

  fs::path home_, root_;
};

TEST_F(LlmSupervisorTest, NoModelFileStartsNothing) {
  EXPECT_EQ(error_of(transform("a", "u")),
            "The transform model is not installed at " + (root_ / kLiteFile).string() + ".");
  EXPECT_EQ(error_of(reply_json("llm_warm")),
            "The transform model is not installed at " + (root_ / kLiteFile).string() + ".");
  // A process id of 0 means that no worker is running: the failed commands did not start one.
  EXPECT_EQ(llm_worker_pid(llm), 0);
  EXPECT_EQ(error_of(reply_json("llm_cancel", R"({"id":"a"})")),
            "The transform worker is not running.");
  // A folder in the file's place is not a model either.
  fs::create_directories(root_ / kLiteFile);
  EXPECT_NE(error_of(transform("a", "u")), "");
  EXPECT_EQ(llm_worker_pid(llm), 0);
}

TEST_F(LlmSupervisorTest, QuickTransformsShareOneWorkerAndAreAnsweredInOrder) {
  put_model(kLiteFile);
  EXPECT_EQ(json_of(transform("a", "u")), "null");
  const int pid = llm_worker_pid(llm);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(json_of(transform("b", "u")), "null");
  EXPECT_EQ(json_of(reply_json("llm_warm")), "null");
  EXPECT_EQ(llm_worker_pid(llm), pid);
  auto seen = events_until(done_of("b"));
  // One ready, then a token and a done for each of the two requests. A second ready would mean
  // that the warm-up or the second transform had started another worker.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0], json({{"kind", "ready"}}));
  EXPECT_EQ(seen[1],
            json({{"kind", "token"}, {"id", "a"}, {"text", (root_ / kLiteFile).string()}}));
  EXPECT_EQ(seen[2], json({{"kind", "done"}, {"id", "a"}, {"cancelled", false}}));
  EXPECT_EQ(seen[3]["id"], "b");
  // A cancel goes to a running worker even when nothing is generating.
  EXPECT_EQ(json_of(reply_json("llm_cancel", R"({"id":"zz"})")), "null");
}

TEST_F(LlmSupervisorTest, AKilledWorkerFailsItsPendingRequestsOnceAndIsReplaced) {
  put_model(kLiteFile);
  ASSERT_EQ(json_of(transform("a", "hang")), "null");
  ASSERT_EQ(json_of(transform("b", "hang")), "null");
  // Waiting for ready takes that event out of the queue and makes sure the worker is up before it
  // is killed.
  events_until([](const json& e) { return e["kind"] == "ready"; });
  const int pid = llm_worker_pid(llm);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // One error with an empty id stands for both pending requests. The loop at the end of the test
  // checks that no second one follows.
  auto seen = events_until([](const json& e) { return e["kind"] == "error"; });
  EXPECT_EQ(seen.back(),
            json({{"kind", "error"},
                  {"id", ""},
                  {"message", "The transform model stopped before it finished. Try again."}}));
  // Its output closed with its exit, and so did its input: writing fails with the system's text,
  // not a signal.
  EXPECT_EQ(error_of(reply_json("llm_cancel", R"({"id":"a"})")),
            "Unable to reach the transform worker: Broken pipe");
  EXPECT_EQ(json_of(transform("c", "u")), "null");
  EXPECT_NE(llm_worker_pid(llm), pid);
  seen = events_until(done_of("c"));
  for (const auto& e : seen) EXPECT_NE(e["kind"], "error") << e;
}

TEST_F(LlmSupervisorTest, AWorkerThatStopsReadingHoldsUpOnlyTheRequestBeingWritten) {
  put_model(kLiteFile);
  ASSERT_EQ(json_of(transform("a", "stall")), "null");
  // This token tells that the worker has stopped reading, so whatever is written from here on
  // stays in the pipe.
  events_until([](const json& e) { return e["kind"] == "token" && e["text"] == "stalled"; });
  const int pid = llm_worker_pid(llm);
  // A line longer than the pipe holds: its write waits for a reader that never comes.
  std::thread writer([&] {
    EXPECT_EQ(error_of(transform("b", std::string(1 << 20, 'x'))),
              "Unable to reach the transform worker: Broken pipe");
  });
  // The worker's input is full once the writer is stuck in its write.
  const int input =
      ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(input, 0);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // FIONREAD gives the bytes waiting in the pipe. At 65536, the usual capacity on Linux, it is
  // full, and the line of over 1048576 bytes cannot have been written completely.
  for (int queued = 0; queued < 65536 && std::chrono::steady_clock::now() < limit;) {
    ASSERT_EQ(::ioctl(input, FIONREAD, &queued), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::close(input);
  // Ending the worker (as a model change does on the main thread) does not wait for that write.
  stop_llm_worker(llm);
  // Checked before the join: the stop has returned and the slot is empty while the writer may
  // still be on its way out with its error.
  EXPECT_EQ(llm_worker_pid(llm), 0);
  writer.join();
}

TEST_F(LlmSupervisorTest, TheReaperWaitsForAnswersAndThenForTheIdleTime) {
  put_model(kLiteFile);
  ASSERT_EQ(json_of(transform("a", "signal")), "null");
  events_until([](const json& e) { return e["kind"] == "token" && e["id"] == "a"; });
  clock.advance(std::chrono::minutes(10));
  // Ten minutes is far beyond the idle time, but request "a" is unanswered, and a worker that owes
  // an answer is not ended.
  EXPECT_FALSE(reap_idle_llm_worker(llm, clock.now()));
  const int pid = llm_worker_pid(llm);
  // The test worker holds its answer until this signal arrives, so the test decides when the
  // request is finished.
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  events_until(done_of("a"));
  // The clock has not moved since the ten minutes, so the reaper's next round after the answer
  // already ends the worker.
  EXPECT_TRUE(reap_idle_llm_worker(llm, clock.now() + kLlmReaperPeriod));
  EXPECT_EQ(llm_worker_pid(llm), 0);
  // An idle worker that was never asked anything ends silently, and only after 90 s.
  ASSERT_EQ(json_of(reply_json("llm_warm")), "null");
  clock.advance(std::chrono::seconds(89));
  EXPECT_FALSE(reap_idle_llm_worker(llm, clock.now()));
  // 89 s was too early; the limit is reached at exactly 90 s.
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(reap_idle_llm_worker(llm, clock.now()));
  // Gives the pump a moment to deliver an event about the ending, if it sent one, before the queue
  // is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (const auto& e : events.take()) EXPECT_EQ(json::parse(e.payload)["kind"], "ready");
}

TEST_F(LlmSupervisorTest, OnlyALineThatReachesTheWorkerRestartsTheIdleClock) {
  put_model(kLiteFile);
  ASSERT_EQ(json_of(reply_json("llm_warm")), "null");
  clock.advance(std::chrono::seconds(60));
  ASSERT_EQ(json_of(reply_json("llm_cancel", R"({"id":"a"})")), "null");
  clock.advance(std::chrono::seconds(89));
  // 149 s have passed since the start but only 89 s since the cancel was written, so that line
  // must have restarted the clock.
  EXPECT_FALSE(reap_idle_llm_worker(llm, clock.now()));
  // Dead but still in its slot: the next line cannot be written.
  const int pid = llm_worker_pid(llm);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  siginfo_t info{};
  // WNOWAIT waits for the exit but leaves the child to be collected by the supervisor. Its pipe
  // ends are closed by then, so the next write is certain to fail.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(error_of(reply_json("llm_cancel", R"({"id":"a"})")),
            "Unable to reach the transform worker: Broken pipe");
  clock.advance(std::chrono::seconds(1));
  // This makes 90 s since the last line that arrived. Had the failed cancel restarted the clock,
  // only 1 s would have passed and the worker would stay.
  EXPECT_TRUE(reap_idle_llm_worker(llm, clock.now()));
  EXPECT_EQ(llm_worker_pid(llm), 0);
}

TEST_F(LlmSupervisorTest, ANewSelectionLoadsItsOwnFile) {
  put_model(kLiteFile);
  put_model(kBalancedFile);
  ASSERT_EQ(json_of(transform("a", "u")), "null");
  auto seen = events_until(done_of("a"));
  EXPECT_EQ(seen[1]["text"], (root_ / kLiteFile).string());
  ASSERT_EQ(json_of(reply_json("llm_select_model", R"({"id":"balanced"})")), "null");
  // Selecting another model ends the running worker at once, since it has the old file loaded; the
  // next transform starts one with the new file.
  EXPECT_EQ(llm_worker_pid(llm), 0);
  ASSERT_EQ(json_of(transform("b", "u")), "null");
  seen = events_until(done_of("b"));
  // Counted from the end: the token with the model path comes directly before the done, whatever
  // was still queued in front.
  EXPECT_EQ(seen[seen.size() - 2]["text"], (root_ / kBalancedFile).string());
}

}  // namespace
}  // namespace tarno
