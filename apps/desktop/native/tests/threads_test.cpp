// Threads are named as the kernel lists them, counted while they run, stopped and joined at the
// end, and one that will not stop is named at the deadline rather than waited for without end.
#include "core/threads.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tarno {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::multiset<std::string> kernel_thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

// A body that reports its start, then waits until the test lets it go; it never looks at its stop
// token.
struct Gate {
  // Held by the body too: a task of the process's registry may outlive the test's gate.
  std::shared_ptr<std::promise<void>> started = std::make_shared<std::promise<void>>();
  std::future<void> start = started->get_future();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();

  std::function<void()> body() {
    return [started = started, released = released] {
      started->set_value();
      released.wait();
    };
  }
};

TEST(ThreadsTest, ARunningThreadIsCountedAndListedByTheKernelUnderItsName) {
  const struct {
    const char* given;
    const char* listed;
  } cases[] = {
      {"tarno-probe", "tarno-probe"},
      // The kernel keeps 15 bytes of a name.
      {"tarno-probe-with-a-long-name", "tarno-probe-wit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ThreadRegistry registry;
    Gate gate;
    auto handle = registry.start(c.given, gate.body());
    ASSERT_TRUE(handle.ok()) << handle.error();
    gate.start.wait();
    EXPECT_EQ(registry.live(), 1u);
    EXPECT_EQ(registry.live_names(), std::vector<std::string>{c.listed});
    EXPECT_EQ(kernel_thread_names().count(c.listed), 1u);
    gate.release.set_value();
    handle->join();
    EXPECT_FALSE(handle->joinable());
    EXPECT_EQ(registry.live(), 0u);
  }
}

TEST(ThreadsTest, DroppingAHandleAsksItsThreadToStopAndWaitsForItsEnd) {
  ThreadRegistry registry;
  bool stopped = false;
  {
    auto handle = registry.start("tarno-probe", [&stopped](std::stop_token stop) {
      while (rest_unless_stopped(1h)) {
      }
      stopped = stop.stop_requested();
    });
    ASSERT_TRUE(handle.ok()) << handle.error();
  }
  EXPECT_TRUE(stopped);
  EXPECT_EQ(registry.live(), 0u);
}

TEST(ThreadsTest, TheEndStopsAndJoinsEveryTaskThatHonoursItsStop) {
  ThreadRegistry registry;
  std::atomic<int> ended{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(registry.run("tarno-sleeper", [&ended] {
      // An hour's rest, cut short by the end.
      if (!rest_unless_stopped(1h)) ++ended;
    }));
  }
  EXPECT_EQ(registry.join_all(1h), std::vector<std::string>{});
  EXPECT_EQ(ended.load(), 3);
  EXPECT_EQ(registry.live(), 0u);
}

TEST(ThreadsTest, ATaskThatIgnoresItsStopIsNamedAtTheDeadlineAndJoinedLater) {
  ThreadRegistry registry;
  Gate gate;
  ASSERT_TRUE(registry.run("tarno-stubborn", gate.body()));
  ASSERT_TRUE(registry.run("tarno-willing", [] { (void)rest_unless_stopped(1h); }));
  gate.start.wait();
  EXPECT_EQ(registry.join_tasks(20ms), std::vector<std::string>{"tarno-stubborn"});
  EXPECT_EQ(registry.live_names(), std::vector<std::string>{"tarno-stubborn"});
  gate.release.set_value();
  EXPECT_EQ(registry.join_all(1h), std::vector<std::string>{});
  EXPECT_EQ(registry.live(), 0u);
}

TEST(ThreadsTest, JoiningTheTasksLeavesOwnedAndProcessThreadsAndTheLastJoinNamesThem) {
  ThreadRegistry registry;
  Gate owned_gate;
  Gate serving_gate;
  auto owned = registry.start("tarno-owned", owned_gate.body());
  ASSERT_TRUE(owned.ok()) << owned.error();
  ASSERT_TRUE(registry.run_for_process("tarno-serving", serving_gate.body()));
  owned_gate.start.wait();
  serving_gate.start.wait();
  // Neither is the application's task: this returns at once, however long the bound.
  EXPECT_EQ(registry.join_tasks(1h), std::vector<std::string>{});
  EXPECT_EQ(registry.join_all(20ms), (std::vector<std::string>{"tarno-owned", "tarno-serving"}));
  owned_gate.release.set_value();
  serving_gate.release.set_value();
  owned->join();
  EXPECT_EQ(registry.join_all(1h), std::vector<std::string>{});
  EXPECT_EQ(registry.live(), 0u);
}

TEST(ThreadsTest, JoiningTheEndedTasksWaitsForOneEndingAndLeavesTheRegistryOpen) {
  ThreadRegistry registry;
  Gate serving;
  ASSERT_TRUE(registry.run_for_process("tarno-serving", serving.body()));
  serving.start.wait();
  // Returns at its bound with the task still serving, never asked to stop.
  registry.join_ended(20ms);
  EXPECT_EQ(registry.live_names(), std::vector<std::string>{"tarno-serving"});
  bool ran = false;
  ASSERT_TRUE(registry.run("tarno-later", [&ran] { ran = true; }));
  serving.release.set_value();
  // Both end within the bound, and both are joined.
  registry.join_ended(1h);
  EXPECT_TRUE(ran);
  EXPECT_EQ(registry.live(), 0u);
}

TEST(ThreadsTest, OnceTheEndHasBegunNoThreadStarts) {
  ThreadRegistry registry;
  (void)registry.join_tasks(0ms);
  bool ran = false;
  const Status task = registry.run("tarno-late", [&ran] { ran = true; });
  ASSERT_FALSE(task.ok());
  EXPECT_EQ(task.error(), "Tarno could not start its thread tarno-late: Tarno is shutting down.");
  EXPECT_FALSE(registry.start("tarno-late", [&ran] { ran = true; }).ok());
  EXPECT_FALSE(ran);
}

TEST(ThreadsTest, AForkedChildStartsAndJoinsItsOwnThreadsWithoutWaitingForItsParents) {
  Gate gate;
  ASSERT_TRUE(thread_registry().run("tarno-parent", gate.body()));
  gate.start.wait();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool ran = false;
    const bool started = thread_registry().run("tarno-child", [&ran] { ran = true; }).ok();
    const auto left = thread_registry().join_all(10s);
    ::_exit(started && ran && left.empty() ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  gate.release.set_value();
}

TEST(ThreadsTest, OutsideTheRegistryARestIsOnlyASleep) {
  EXPECT_TRUE(rest_unless_stopped(1ms));
}

}  // namespace
}  // namespace tarno
