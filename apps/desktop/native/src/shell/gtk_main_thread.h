// The main thread as the GLib main loop: work posted from any thread runs between its events.
#pragma once

#include <atomic>
#include <thread>

#include "core/main_thread.h"
#include "core/threads.h"

namespace tarno::shell {

// Opens the display and starts the toolkit on the calling thread, which becomes the main thread;
// false when there is no display.
bool init_toolkit();

// Queues `work` on the default GLib main context from any thread, independent of any object.
void post_to_main_loop(std::function<void()> work);

class GtkMainThread final : public MainThread {
 public:
  GtkMainThread() : owner_(std::this_thread::get_id()) {}
  // After close(), posted work is dropped at once: a waiter sees a broken promise instead of
  // waiting for a loop that will never run again.
  void post(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs what was already posted, then refuses more; called on the main thread once the loop
  // has ended.
  void close();

 private:
  ThreadId owner_;
  std::atomic<bool> closed_{false};
};

}  // namespace tarno::shell
