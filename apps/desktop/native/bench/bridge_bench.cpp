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
#include <webkit2/webkit2.h>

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

// Runs the default main loop until `done` or `limit`, sleeping while nothing happens: a poll
// would take a core and make the figures depend on what else the machine runs.
template <typename Done>
bool pump(Done done, std::chrono::steady_clock::duration limit) {
  bool timed_out = false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  const guint timer = g_timeout_add(
      static_cast<guint>(ms),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

// Median of the gaps between successive stamps, in seconds; negative when there are none.
double median_gap(std::vector<std::chrono::steady_clock::time_point> stamps) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < stamps.size(); ++i) {
    gaps.push_back(std::chrono::duration<double>(stamps[i] - stamps[i - 1]).count());
  }
  if (gaps.empty()) return -1;
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  return gaps[gaps.size() / 2];
}

// JSON calls go as the pages send them: by script message where the shell offers it.
constexpr const char* kPage = R"html(<!doctype html><html><body><script>
async function callByFetch(command, body) {
  const response = await fetch('tarno-app://localhost/__ipc/' + command, {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body || {})});
  if (response.status !== 200) throw new Error(await response.text());
  return response.json();
}
async function call(command, body) {
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.tarno;
  if (!handler) return callByFetch(command, body);
  const answer = await handler.postMessage(
      window.__TARNO_SHELL__.messageKey + '\n' + command + '\n' + JSON.stringify(body || {}));
  if (answer[0] === '!') throw new Error(answer.slice(1));
  return answer.length === 1 ? null : JSON.parse(answer.slice(1));
}
window.__TARNO_BRIDGE__ = {
  async deliver(name, payload) {
    if (name !== 'tarno://stack') return;
    const send = payload.byFetch ? callByFetch : call;
    for (let i = 0; i < payload.calls; i++) await send(payload.command, {requestId: 'r' + i});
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
  double median_round_trip(const char* command, int calls, bool by_fetch) {
    {
      std::lock_guard guard(lock_);
      stamps_.clear();
      batch_done_ = false;
    }
    (void)emit_to(shell_, "main", "tarno://stack",
                  nlohmann::json{{"command", command}, {"calls", calls}, {"byFetch", by_fetch}});
    if (!pump([this] { return batch_done_.load(); }, std::chrono::seconds(60))) return -1;
    std::lock_guard guard(lock_);
    return median_gap(stamps_);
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

// The floor: a bare web view of its own context with nothing of ours behind it. Its scheme
// answers each fetch at once, and its script-message handler replies at once, so a batch
// measures WebKitGTK's own round trip on this machine at this moment.
constexpr const char* kFloorPage = R"html(<!doctype html><html><body><script>
async function viaFetch(n) {
  for (let i = 0; i < n; i++) {
    const response = await fetch('tarno-floor://localhost/call', {method: 'POST',
      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({requestId: 'r' + i})});
    await response.json();
  }
  await fetch('tarno-floor://localhost/done', {method: 'POST'});
}
async function viaMessage(n) {
  for (let i = 0; i < n; i++) {
    JSON.parse(await window.webkit.messageHandlers.floor.postMessage(
      JSON.stringify({requestId: 'r' + i})));
  }
  await fetch('tarno-floor://localhost/done', {method: 'POST'});
}
</script></body></html>)html";

class FloorRig {
 public:
  static FloorRig* get() {
    if (WebViewRig::get() == nullptr) return nullptr;  // it brings up the display and GTK
    static FloorRig* rig = [] {
      auto* r = new FloorRig();
      return r->ready_ ? r : nullptr;
    }();
    return rig;
  }

  // Median round trip of `calls` sequential fetches (or script messages), in seconds.
  double median_round_trip(bool by_message, int calls) {
    stamps_.clear();
    done_ = false;
    const std::string script =
        std::string(by_message ? "viaMessage(" : "viaFetch(") + std::to_string(calls) + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    if (!pump([this] { return done_; }, std::chrono::seconds(60))) return -1;
    return median_gap(stamps_);
  }

 private:
  FloorRig() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "tarno-floor", &FloorRig::on_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tarno-floor");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tarno-floor");
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor",
                     G_CALLBACK(&FloorRig::on_message), this);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", content, nullptr));
    g_object_unref(content);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(view_, "tarno-floor://localhost/page.html");
    pump([] { return false; }, std::chrono::seconds(2));
    ready_ = true;
  }

  static void on_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<FloorRig*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    std::string body = "true";
    const char* type = "application/json";
    if (path == "/page.html") {
      body = kFloorPage;
      type = "text/html";
    } else if (path == "/done") {
      self->done_ = true;
    } else {
      self->stamps_.push_back(std::chrono::steady_clock::now());
    }
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_content_type(response, type);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    static_cast<FloorRig*>(data)->stamps_.push_back(std::chrono::steady_clock::now());
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "true");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
  }

  WebKitWebView* view_ = nullptr;
  bool ready_ = false;
  bool done_ = false;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
};

struct Spread {
  std::vector<double> medians;
  void add(double seconds) { medians.push_back(seconds); }
  double at(double q) {
    std::sort(medians.begin(), medians.end());
    return medians[static_cast<std::size_t>(q * static_cast<double>(medians.size() - 1))];
  }
};

// A small command from the page and back through our shell, alternating batch by batch with the
// bare floor, so both see the same machine. Each batch is 200 sequential calls; the counters give
// the min, median and max of the batch medians in microseconds, and the ratio of the medians.
void round_trip_beside_floor(benchmark::State& state, const char* command, bool by_fetch) {
  WebViewRig* rig = WebViewRig::get();
  FloorRig* floor = FloorRig::get();
  if (rig == nullptr || floor == nullptr) {
    state.SkipWithError("no display and no Xvfb");
    return;
  }
  Spread ours, fetch_floor, message_floor;
  for (auto _ : state) {
    const double floor_fetch = floor->median_round_trip(false, 200);
    const double ours_now = rig->median_round_trip(command, 200, by_fetch);
    const double floor_message = floor->median_round_trip(true, 200);
    if (floor_fetch < 0 || ours_now < 0 || floor_message < 0) {
      state.SkipWithError("a page did not finish its calls");
      return;
    }
    ours.add(ours_now);
    fetch_floor.add(floor_fetch);
    message_floor.add(floor_message);
    state.SetIterationTime(ours_now);
  }
  const auto us = [](double s) { return benchmark::Counter(s * 1e6); };
  state.counters["ours_min_us"] = us(ours.at(0));
  state.counters["ours_med_us"] = us(ours.at(0.5));
  state.counters["ours_max_us"] = us(ours.at(1));
  state.counters["fetch_floor_min_us"] = us(fetch_floor.at(0));
  state.counters["fetch_floor_med_us"] = us(fetch_floor.at(0.5));
  state.counters["fetch_floor_max_us"] = us(fetch_floor.at(1));
  state.counters["message_floor_min_us"] = us(message_floor.at(0));
  state.counters["message_floor_med_us"] = us(message_floor.at(0.5));
  state.counters["message_floor_max_us"] = us(message_floor.at(1));
  state.counters["ratio_to_fetch_floor"] = ours.at(0.5) / fetch_floor.at(0.5);
  state.counters["ratio_to_message_floor"] = ours.at(0.5) / message_floor.at(0.5);
}

// A sync command from the page and back, as the pages call it.
void BM_WebViewRoundTripSync(benchmark::State& state) {
  round_trip_beside_floor(state, "cancel_search", false);
}
BENCHMARK(BM_WebViewRoundTripSync)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

// The same command by fetch, the road of raw bodies and calls with headers.
void BM_WebViewRoundTripSyncByFetch(benchmark::State& state) {
  round_trip_beside_floor(state, "cancel_search", true);
}
BENCHMARK(BM_WebViewRoundTripSyncByFetch)
    ->UseManualTime()
    ->Iterations(15)
    ->Unit(benchmark::kMicrosecond);

// An async+pool command from the page and back.
void BM_WebViewRoundTripPool(benchmark::State& state) {
  round_trip_beside_floor(state, "library_total_count", false);
}
BENCHMARK(BM_WebViewRoundTripPool)->UseManualTime()->Iterations(15)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarno

BENCHMARK_MAIN();
