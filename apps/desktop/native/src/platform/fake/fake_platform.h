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
#include "core/threads.h"
#include "platform/hotkey_registrar.h"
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
  // Counted as "load_page".
  bool load_page(std::string_view label) override;
  void quit() override { quit_requested = true; }
  bool show_without_focus(std::string_view label) override;
  bool focus(std::string_view label) override;
  bool is_focused(std::string_view label) const override;
  std::optional<PhysicalRect> outer_rect(std::string_view label) const override;
  bool set_outer_rect(std::string_view label, const PhysicalRect& rect) override;
  double scale_factor(std::string_view label) const override;
  bool set_click_through(std::string_view label, bool on) override;
  std::optional<MonitorInfo> monitor_of(std::string_view label) const override;
  std::optional<MonitorInfo> monitor_at_pointer() const override;
  std::optional<MonitorInfo> primary_monitor() const override;
  std::optional<PhysicalPoint> pointer() const override;

  // The desktop's monitors, the first one primary; a window belongs to the monitor holding its
  // top-left corner.
  void set_monitors(std::vector<MonitorInfo> monitors);
  void set_pointer(std::optional<PhysicalPoint> point);
  // Whether the window manager grants focus requests (a refused one changes nothing).
  void set_focus_granted(bool granted);
  // The focus moves away from our windows, as when the user clicks another application.
  void blur();
  bool click_through(std::string_view label) const;
  // How many times each operation ran, keyed "show", "show_without_focus", "focus", "hide",
  // "load_page".
  int calls(std::string_view operation) const;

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
  std::string focused_;
  bool focus_granted_ = true;
  std::map<std::string, PhysicalRect, std::less<>> rects_;
  std::set<std::string, std::less<>> click_through_;
  std::vector<MonitorInfo> monitors_;
  std::optional<PhysicalPoint> pointer_;
  std::map<std::string, int, std::less<>> calls_;
  std::optional<MonitorInfo> monitor_holding(PhysicalPoint point) const;
};

// Global shortcuts in memory: `hold_elsewhere` plays another application holding a combination;
// `press` delivers a press or release on the calling thread, as the platform's thread would.
class FakeHotkeys final : public HotkeyRegistrar {
 public:
  bool register_shortcut(const Shortcut& shortcut) override;
  bool unregister_shortcut(const Shortcut& shortcut) override;
  bool is_registered(const Shortcut& shortcut) const override;
  bool types_character(const Shortcut& shortcut) override;
  void set_handler(Handler handler) override;

  void hold_elsewhere(const Shortcut& shortcut, bool held);
  void set_types_character(const Shortcut& shortcut, bool types);
  // Delivers only what is registered; answers whether it was delivered.
  bool press(const Shortcut& shortcut, bool pressed = true);
  std::vector<Shortcut> registered() const;
  // Registration attempts per shortcut id, successful or not.
  int attempts(const Shortcut& shortcut) const;

 private:
  mutable std::mutex lock_;
  std::vector<Shortcut> registered_;
  std::set<std::uint32_t> elsewhere_;
  std::set<std::uint32_t> typing_;
  std::map<std::uint32_t, int> attempts_;
  Handler handler_;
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
  ThreadId owner_;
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
