// Clipboard change to payload emitted, on a real X server (a private Xvfb unless DISPLAY is set):
// another client takes the clipboard and the real monitor, reading through the X11 clipboard,
// emits "clipboard://changed". Timed for a short text and for an 8 MiB PNG, 50 changes each, the
// 40 ms settle included. Beside each, the floor: the same change seen by a bare XFixes waiter
// (no settle, no reading). The two are alternated change by change.
//
//   capture_bench [changes]    prints min / p50 / p95 / max in milliseconds per case
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/private_xvfb.h"
#include "capture/monitor.h"
#include "clipboard/image.h"
#include "platform/linux/clipboard_x11.h"

namespace tarno {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Notes when the next payload is emitted.
class TimingEvents final : public EventSink {
 public:
  void emit_all(std::string_view, std::string) override {}
  void emit_to(std::string_view, std::string_view event, std::string) override {
    if (event != "clipboard://changed") return;
    {
      std::lock_guard guard(lock_);
      emitted_ = SteadyClock::now();
      ++count_;
    }
    changed_.notify_all();
  }
  bool channel_send(std::string_view, const PageChannel&, std::string) override { return false; }
  std::uint64_t count() {
    std::lock_guard guard(lock_);
    return count_;
  }
  // The emit time of payload number `n`, or none after 5 s.
  std::optional<SteadyClock::time_point> wait_for(std::uint64_t n) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, std::chrono::seconds(5), [&] { return count_ >= n; })) {
      return std::nullopt;
    }
    return emitted_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  SteadyClock::time_point emitted_;
  std::uint64_t count_ = 0;
};

struct Stats {
  double min, p50, p95, max;
};

Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, std::size_t(q * (ms.size() - 1) + 0.5))];
  };
  return {ms.front(), at(0.5), at(0.95), ms.back()};
}

void print(const char* name, const Stats& s) {
  std::printf("%-28s min %7.1f  p50 %7.1f  p95 %7.1f  max %7.1f ms\n", name, s.min, s.p50, s.p95,
              s.max);
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int run(int changes) {
  if (testing::start_private_xvfb_if_needed() < 0) {
    std::fprintf(stderr, "capture_bench: no display and no Xvfb\n");
    return 1;
  }
  auto watched = linux_platform::open_x11_clipboard();  // the monitor's
  auto writer = linux_platform::open_x11_clipboard();   // another application
  auto waiter = linux_platform::open_x11_clipboard();   // the floor's bare watcher
  if (!watched || !writer || !waiter) {
    std::fprintf(stderr, "capture_bench: the X11 clipboard could not be opened\n");
    return 1;
  }
  AppState state(nullptr);
  state.capture_owner.set(std::string("main"));
  TimingEvents events;
  start_clipboard_monitor({state, **watched, events, system_clock(), std::nullopt});

  std::mt19937 random(7);
  Image picture{1450, 1450, std::vector<std::uint8_t>(std::size_t(1450) * 1450 * 4)};
  for (auto& byte : picture.rgba) byte = static_cast<std::uint8_t>(random());
  const std::vector<std::uint8_t> png = encode_png(picture).value();
  std::printf("picture: %zu bytes of PNG (%ux%u)\n", png.size(), picture.width, picture.height);

  struct Case {
    const char* name;
    const char* floor_name;
    std::function<std::vector<ClipboardFormat>(int)> offer;
    std::vector<double> capture, floor;
  };
  std::vector<Case> cases;
  cases.push_back({"text: change -> payload", "text: floor (change seen)", [](int i) {
                     const std::string text = "short text " + std::to_string(i);
                     return std::vector<ClipboardFormat>{
                         {"UTF8_STRING", std::vector<std::uint8_t>(text.begin(), text.end())}};
                   }});
  cases.push_back(
      {"8 MiB png: change -> payload", "8 MiB png: floor", [&](int i) {
         auto bytes = png;
         // A different picture each time: one pixel's worth of the data changes.
         Image changed = picture;
         changed.rgba[0] = static_cast<std::uint8_t>(i);
         return std::vector<ClipboardFormat>{{"image/png", encode_png(changed).value()}};
       }});
  std::uint64_t emitted = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  emitted = events.count();
  for (Case& c : cases) {
    for (int i = 0; i < changes; ++i) {
      auto formats = c.offer(i);
      // Floor first, then the capture of the next change, alternating.
      {
        const auto seen = (*waiter)->change_count();
        const auto start = SteadyClock::now();
        if (!(*writer)->write(formats).ok()) {
          stop_clipboard_monitors(state);
          return 1;
        }
        (*waiter)->wait_change(seen, std::chrono::seconds(5));
        c.floor.push_back(ms_between(start, SteadyClock::now()));
        if (!events.wait_for(++emitted)) {  // the monitor's capture of this change, not timed
          std::fprintf(stderr, "capture_bench: no payload for the floor's change %d of %s\n", i,
                       c.name);
          stop_clipboard_monitors(state);
          return 1;
        }
      }
      formats = c.offer(i + 100000);
      const auto start = SteadyClock::now();
      if (!(*writer)->write(std::move(formats)).ok()) {
        stop_clipboard_monitors(state);
        return 1;
      }
      const auto at = events.wait_for(++emitted);
      if (!at) {
        std::fprintf(stderr, "capture_bench: no payload for change %d of %s\n", i, c.name);
        stop_clipboard_monitors(state);
        return 1;
      }
      c.capture.push_back(ms_between(start, *at));
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
  }
  for (const Case& c : cases) {
    print(c.floor_name, stats_of(c.floor));
    print(c.name, stats_of(c.capture));
  }
  stop_clipboard_monitors(state);
  return 0;
}

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  return tarno::run(argc > 1 ? std::max(5, std::atoi(argv[1])) : 50);
}
