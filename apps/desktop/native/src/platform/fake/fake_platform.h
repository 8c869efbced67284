// In-memory doubles of the platform for tests: windows, events and the main thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/event_sink.h"
#include "core/main_thread.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"

namespace tarno::fake {

// Windows that only remember whether they are shown.
class FakeWindows final : public WindowHost {
 public:
  bool exists(std::string_view label) const override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool is_visible(std::string_view label) const override;
  bool is_minimized(std::string_view label) const override;
  bool unminimize(std::string_view label) override;
  bool set_decorated(std::string_view label, bool decorated) override;
  bool set_dark_frame(std::string_view label, bool dark) override;
  bool set_caption_regions(std::string_view label, const CaptionRegions& regions) override;
  std::optional<CaptionRegions> caption_regions(std::string_view label) const override;
  bool release_memory(std::string_view label) override;
  void quit() override { quit_requested = true; }

  // The labels whose memory was asked back, in order.
  std::vector<std::string> released() const;
  void set_minimized(std::string_view label, bool minimized);
  // The window goes away: it no longer exists and every call about it answers false.
  void destroy(std::string_view label);
  bool decorated(std::string_view label) const;
  bool dark(std::string_view label) const;
  bool quit_requested = false;

 private:
  mutable std::mutex lock_;
  std::set<std::string, std::less<>> visible_;
  std::set<std::string, std::less<>> minimized_;
  std::map<std::string, CaptionRegions, std::less<>> captions_;
  std::set<std::string, std::less<>> undecorated_;
  std::set<std::string, std::less<>> dark_;
  std::set<std::string, std::less<>> destroyed_;
  std::vector<std::string> released_;
};

struct RecordedEvent {
  std::string target;  // "*" for every window
  std::string event;
  std::string payload;
};

class FakeEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, std::string payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  // Recorded as event "channel:<id>"; false once the label's page was closed.
  bool channel_send(std::string_view label, const PageChannel& channel,
                    std::string message_json) override;
  std::vector<RecordedEvent> take();
  // The window's page goes away: later channel sends to it fail.
  void close_page(std::string label);

 private:
  std::mutex lock_;
  std::vector<RecordedEvent> events_;
  std::set<std::string, std::less<>> closed_;
};

// A main thread that the test drives: posted work waits until run_pending().
class FakeMainThread final : public MainThread {
 public:
  FakeMainThread() : owner_(std::this_thread::get_id()) {}
  void post(std::function<void()> work) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }
  // Runs what was posted so far; answers how many ran.
  std::size_t run_pending();

 private:
  std::thread::id owner_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
};

// Instances that find each other by name inside one process.
class FakeSingleInstance final : public SingleInstance {
 public:
  explicit FakeSingleInstance(std::string name) : name_(std::move(name)) {}
  ~FakeSingleInstance() override;
  InstanceClaim claim(const SecondLaunch& launch) override;
  void serve(std::function<void(SecondLaunch)> handler) override;

 private:
  std::string name_;
  bool primary_ = false;
};

}  // namespace tarno::fake
