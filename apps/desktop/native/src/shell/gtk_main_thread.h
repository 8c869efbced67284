// The main thread as the GLib main loop: work posted from any thread runs between its events.
#pragma once

#include <thread>

#include "core/main_thread.h"

namespace tarno::shell {

class GtkMainThread final : public MainThread {
 public:
  GtkMainThread() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }

 private:
  std::thread::id owner_;
};

}  // namespace tarno::shell
