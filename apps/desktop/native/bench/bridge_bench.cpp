// Cost of the command bridge: dispatch, argument decoding and reply encoding of small commands
// without a display, and the round trip of a call from a page through the real web view (the
// median of many calls). The web-view benchmarks start their own Xvfb when DISPLAY is unset.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include "../tests/support/private_xvfb.h"
#include "bridge/argument_records.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "bridge/reply_records.h"
#include "library/library_records.h"
#include "platform/fake/fake_platform.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "storage/storage_records.h"

namespace tarno {
namespace {

using namespace bridge;

// ---- without a display ----

struct Bench {
  AppState state{nullptr};
  LlmState llm;
  Runtime runtime{2, 2};
  fake::FakeMainThread main;
  fake::FakeEvents events;
  fake::FakeWindows windows;
  CommandRegistry registry;
  Services services{state, llm, runtime, main, events, windows, &registry};

  Bench() {
    registry.register_handler(
        "cancel_search", with(Arg<std::string>{"requestId"}).run([](Services&, std::string id) {
          return !id.empty();
        }));
    registry.register_handler(
        "library_search",
        with(Arg<LibrarySearchQuery>{"query"}).run([](Services&, LibrarySearchQuery q) {
          return ExecuteBatchReply{q.limit.value_or(0), 7};
        }));
  }
};

// One sync call: name lookup, JSON parse, decode of one string argument, body, encoding, answer.
void BM_DispatchSmallSyncCommand(benchmark::State& state) {
  Bench bench;
  std::string last;
  for (auto _ : state) {
    CommandCall call{
        "cancel_search",
        JsonBody{R"({"requestId":"search-1"})"},
        {},
        "main",
        Responder([&last](CallReply reply) { last = std::get<JsonReply>(reply).text; }),
        1};
    dispatch_command(bench.services, call);
    benchmark::DoNotOptimize(last);
  }
  if (last != "true") state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_DispatchSmallSyncCommand);

// An async+pool call with a record argument: the hop to a task, the pool and back.
void BM_DispatchRecordOnThePool(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    std::promise<CallReply> answer;
    CommandCall call{
        "library_search",
        JsonBody{
            R"({"query":{"requestId":"r1","text":"invoice","limit":50,"types":["text","link"]}})"},
        {},
        "main",
        Responder([&answer](CallReply reply) { answer.set_value(std::move(reply)); }),
        1};
    dispatch_command(bench.services, call);
    auto reply = answer.get_future().get();
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_DispatchRecordOnThePool)->UseRealTime();

void BM_DecodeHudMessage(benchmark::State& state) {
  const auto value = parse_arguments(
      R"({"kind":"saved","title":"Clip saved","detail":"From Firefox","icon":"check","clip":{"id":"0190a","kind":"text","title":"Hello"},"timeoutMs":4000,"seq":0})");
  for (auto _ : state) {
    auto decoded = decode<HudMessage>(*value);
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeHudMessage);

void BM_EncodeHudMessage(benchmark::State& state) {
  const HudMessage message{"saved",
                           "Clip saved",
                           "From Firefox",
                           "check",
                           nlohmann::json{{"id", "0190a"}, {"title", "Hello"}},
                           4000,
                           12};
  for (auto _ : state) {
    auto text = encode_reply(message);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeHudMessage);

// ---- through the web view ----

constexpr const char* kPage = R"html(<!doctype html><html><body><script>
async function call(command, body) {
  const response = await fetch('tarno-app://localhost/__ipc/' + command, {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body || {})});
  if (response.status !== 200) throw new Error(await response.text());
  return response.json();
}
window.__TARNO_BRIDGE__ = {
  async deliver(name, payload) {
    if (name !== 'tarno://stack') return;
    for (let i = 0; i < payload.calls; i++) await call(payload.command, {requestId: 'r' + i});
    await call('quit_app');
  },
  channel() {},
};
call('__bridge_ready');
</script></body></html>)html";

// One page that runs batches of sequential calls on request. Each call's handler notes the time;
// the gap between two calls is one full round trip: answer out, promise settled, next fetch in.
class WebViewRig {
 public:
  static WebViewRig* get() {
    static WebViewRig* rig = [] {
      auto* r = new WebViewRig();
      return r->ready_ ? r : nullptr;
    }();
    return rig;
  }

  // Median round trip of `calls` sequential calls of `command`, in seconds; negative on failure.
  double median_round_trip(const char* command, int calls) {
    {
      std::lock_guard guard(lock_);
      stamps_.clear();
      batch_done_ = false;
    }
    (void)emit_to(shell_, "main", "tarno://stack",
                  nlohmann::json{{"command", command}, {"calls", calls}});
    if (!pump([this] { return batch_done_.load(); }, std::chrono::seconds(60))) return -1;
    std::vector<double> gaps;
    {
      std::lock_guard guard(lock_);
      for (std::size_t i = 1; i < stamps_.size(); ++i) {
        gaps.push_back(std::chrono::duration<double>(stamps_[i] - stamps_[i - 1]).count());
      }
    }
    if (gaps.empty()) return -1;
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
  }

 private:
  WebViewRig()
      : xvfb_(testing::start_private_xvfb_if_needed()),
        gtk_(xvfb_ >= 0 && gtk_init_check(nullptr, nullptr)),
        runtime_(2, 2),
        shell_(main_thread_, "linux"),
        services_{state_, llm_, runtime_, main_thread_, shell_, shell_, &registry_} {
    if (!gtk_) return;
    const auto stamp = [this] {
      std::lock_guard guard(lock_);
      stamps_.push_back(std::chrono::steady_clock::now());
    };
    registry_.register_handler(
        "cancel_search", with(Arg<std::string>{"requestId"}).run([stamp](Services&, std::string) {
          stamp();
          return true;
        }));
    registry_.register_handler("library_total_count", with().run([stamp](Services&) {
      stamp();
      return 1;
    }));
    registry_.register_handler("quit_app", with().run([this](Services&) {
      batch_done_ = true;
      return Done{};
    }));
    shell_.set_dispatcher([this](CommandCall& call) { return dispatch_command(services_, call); });
    shell_.serve_extra_asset("/bench.html", "text/html", kPage);
    shell::WindowConfig config;
    config.label = "main";
    config.page = "bench.html";
    config.visible = true;
    shell_.create_window(config);
    // Let the page load and say it is ready.
    pump([] { return false; }, std::chrono::seconds(2));
    ready_ = true;
  }

  template <typename Done>
  bool pump(Done done, std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::yield();
    }
    return done();
  }

  pid_t xvfb_;
  bool gtk_;
  bool ready_ = false;
  Runtime runtime_;
  AppState state_{nullptr};
  LlmState llm_;
  shell::GtkMainThread main_thread_;
  shell::Shell shell_;
  CommandRegistry registry_;
  Services services_;
  std::mutex lock_;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
  std::atomic<bool> batch_done_{false};
};

void web_view_round_trip(benchmark::State& state, const char* command) {
  WebViewRig* rig = WebViewRig::get();
  if (rig == nullptr) {
    state.SkipWithError("no display and no Xvfb");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const double median = rig->median_round_trip(command, 200);
    if (median < 0) {
      state.SkipWithError("the page did not finish its calls");
      return;
    }
    total += median;
    state.SetIterationTime(median);
  }
  state.counters["median_us"] =
      benchmark::Counter(total / static_cast<double>(state.iterations()) * 1e6);
  state.counters["calls_per_iteration"] = 200;
}

// A sync command from the page and back (median of 200 sequential calls per iteration).
void BM_WebViewRoundTripSync(benchmark::State& state) {
  web_view_round_trip(state, "cancel_search");
}
BENCHMARK(BM_WebViewRoundTripSync)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

// An async+pool command from the page and back.
void BM_WebViewRoundTripPool(benchmark::State& state) {
  web_view_round_trip(state, "library_total_count");
}
BENCHMARK(BM_WebViewRoundTripPool)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
