// Work posted to the main thread runs on the loop; once the loop has ended, waiters are released
// instead of hanging the shutdown.
#include "shell/gtk_main_thread.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace tarno::shell {
namespace {

TEST(GtkMainThreadTest, QueuedWorkRunsAtCloseAndLaterWorkFailsItsWaiter) {
  GtkMainThread main;
  std::future<int> queued;
  std::thread([&] { queued = main.invoke([] { return 7; }); }).join();
  EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  main.close();
  EXPECT_EQ(queued.get(), 7);

  std::future<int> late;
  std::thread([&] { late = main.invoke([] { return 8; }); }).join();
  ASSERT_EQ(late.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_THROW(late.get(), std::future_error);
}

TEST(GtkMainThreadTest, InvokeOnTheMainThreadRunsAtOnce) {
  GtkMainThread main;
  EXPECT_EQ(main.invoke([] { return 3; }).get(), 3);
}

}  // namespace
}  // namespace tarno::shell
