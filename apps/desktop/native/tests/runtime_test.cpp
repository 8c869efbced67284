// The runtime keeps blocking jobs off the task threads and never loses a job's failure.
#include "runtime/runtime.h"

#include <atomic>
#include <chrono>
#include <stdexcept>

#include <gtest/gtest.h>

namespace tarno {
namespace {

TEST(RuntimeTest, BlockingJobsHandBackResultsAndErrors) {
  Runtime runtime(1, 2);
  EXPECT_EQ(runtime.run_blocking([] { return 41 + 1; }).get(), 42);
  auto failing = runtime.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(RuntimeTest, ABusyBlockingPoolDoesNotStallTasks) {
  Runtime runtime(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  runtime.spawn_blocking([gate] { gate.wait(); });
  std::promise<int> task_done;
  runtime.spawn([&] { task_done.set_value(7); });
  auto f = task_done.get_future();
  EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  release.set_value();
}

}  // namespace
}  // namespace tarno
