// The command bridge through the real web view: a test page in two windows ("main" and "strip")
// calls commands over the page transport, sends a 16 MiB raw body, receives raw replies, events
// (held until the page is ready), a page-sent broadcast and peer frames. Runs under the display in
// DISPLAY, or starts its own Xvfb when there is none.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../support/shell_loop.h"
#include "app/log_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/frame_channels.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/lan_state.h"

namespace tarno {
namespace {

using namespace bridge;

// The page: a self-contained client of the transport contract (shell/CONTEXT.md).
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>bridge test</title></head><body><script>
const label = window.__TARNO_SHELL__.label;
const seen = [];
const waiters = [];
const channelMessages = [];
window.__TARNO_BRIDGE__ = {
  deliver(name, payload) {
    seen.push({name, payload});
    for (const w of waiters.splice(0)) w();
  },
  channel(id, message) {
    channelMessages.push({id, message});
    for (const w of waiters.splice(0)) w();
  },
};
function until(test, ms) {
  return new Promise((resolve) => {
    const stop = setTimeout(() => resolve(false), ms);
    const check = () => { if (test()) { clearTimeout(stop); resolve(true); } else waiters.push(check); };
    check();
  });
}
// JSON calls without headers go by script message, everything else by fetch, as the pages do;
// so do the commands that answer bytes.
const RAW_REPLY = ['blob_get', 'blob_open', 'backup_archive_read', 'take_capture_bytes',
                   'fetch_link_preview'];
async function call(command, body, headers) {
  if (!(body instanceof Uint8Array) && !headers && !RAW_REPLY.includes(command)) {
    const answer = await window.webkit.messageHandlers.tarno.postMessage(
        window.__TARNO_SHELL__.messageKey + '\n' + command + '\n' + JSON.stringify(body || {}));
    if (answer[0] === '!') throw new Error(answer.slice(1));
    return answer.length === 1 ? null : JSON.parse(answer.slice(1));
  }
  return callByFetch(command, body, headers);
}
async function callByFetch(command, body, headers) {
  const raw = body instanceof Uint8Array;
  const response = await fetch('tarno-app://localhost/__ipc/' + encodeURIComponent(command), {
    method: 'POST',
    headers: Object.assign({}, headers || {},
        {'Content-Type': raw ? 'application/octet-stream' : 'application/json'}),
    body: raw ? body : JSON.stringify(body || {}),
  });
  const type = response.headers.get('Content-Type') || '';
  if (response.status !== 200) throw new Error(await response.text());
  if (type.startsWith('application/octet-stream')) return await response.arrayBuffer();
  const text = await response.text();
  return text === '' ? null : JSON.parse(text);
}
const outcome = (p) => p.then((value) => ({value}), (error) => ({error: error.message}));
const report = (result) => call('record_support_line', {line: label + ':' + JSON.stringify(result)});

async function mainPage() {
  const r = {};
  r.seenBeforeReady = seen.map((e) => e.name);
  r.heldCount = await call('__bridge_ready');
  await until(() => seen.some((e) => e.name === 'navigate://window-shown'), 5000);
  r.queued = seen.map((e) => e.name);

  r.pool = await outcome(call('library_total_count'));
  r.byFetch = {pool: await outcome(callByFetch('library_total_count')),
               unknown: await outcome(callByFetch('quit_appx'))};
  const key = window.__TARNO_SHELL__.messageKey;
  r.bytesByMessage = await outcome(window.webkit.messageHandlers.tarno.postMessage(
      key + '\nblob_get\n{}'));
  r.withoutKey = await outcome(window.webkit.messageHandlers.tarno.postMessage(
      'library_total_count\n{}'));
  r.wrongKey = await outcome(window.webkit.messageHandlers.tarno.postMessage(
      key.replace(/./, (c) => c === '0' ? '1' : '0') + '\nlibrary_total_count\n{}'));
  r.unknown = await outcome(call('quit_appx'));
  r.jsonToRaw = await outcome(call('blob_put', {id: 'x'}));
  r.noHeader = await outcome(call('blob_put', new Uint8Array([1, 2, 3])));
  r.fingerprintJson = await outcome(call('image_fingerprint_of', {}));

  // A slow pool job, then a sync command that only the answer of the second can release.
  const order = [];
  const slow = outcome(call('blob_list')).then((o) => { order.push('slow'); return o; });
  r.sync = await outcome(call('computer_name'));
  order.push('sync');
  r.slow = await slow;
  r.order = order;

  // 16 MiB up as a raw body, back as a raw reply.
  const big = new Uint8Array(16 * 1024 * 1024);
  for (let i = 0; i < big.length; i++) big[i] = (i * 31 + 7) & 255;
  r.put = await outcome(call('blob_put', big, {'tarno-blob-id': 'big', 'tarno-blob-overwrite': '1'}));
  const back = await outcome(call('blob_get', {id: 'big'}));
  if (back.value instanceof ArrayBuffer) {
    const bytes = new Uint8Array(back.value);
    let same = bytes.length === big.length;
    for (let i = 0; same && i < bytes.length; i++) same = bytes[i] === big[i];
    r.rawBack = {isArrayBuffer: true, length: bytes.length, same};
  } else {
    r.rawBack = back;
  }

  // An event to this window's label.
  r.presentedAnswer = await outcome(call('window_presented'));
  r.presentedEvent = await until(() => seen.some((e) => e.name === 'tarno://presented'), 5000)
      ? seen.find((e) => e.name === 'tarno://presented').payload : 'missing';

  // Peer frames through a channel.
  r.subscribed = await outcome(call('subscribe_p2p_frames', {channel: '__tarno_channel__:7'}));
  r.broadcast = await outcome(call('broadcast_p2p_frame', new Uint8Array([0, 1, 254, 255])));
  await until(() => channelMessages.length > 0, 5000);
  r.channel = channelMessages;

  // A page-sent event reaches every window, this one too.
  r.emitted = await outcome(call('__emit', {event: 'tarno://settings', payload: {origin: 'main'}}));
  await until(() => seen.some((e) => e.name === 'tarno://settings'), 5000);
  r.events = seen.map((e) => e.name);
  await report(r);
}

async function otherPage() {
  await call('__bridge_ready');
  await until(() => seen.some((e) => e.name === 'tarno://settings'), 30000);
  await report({events: seen, channel: channelMessages});
}

(label === 'main' ? mainPage() : otherPage()).catch((e) => report({crashed: String(e)}));
</script></body></html>
)html";

struct PageResults {
  nlohmann::json main;
  nlohmann::json strip;
  std::size_t received_bytes = 0;
  bool received_pattern = false;
};

// Runs both pages to their end once per process and keeps what they reported.
const PageResults& results() {
  static const PageResults out = [] {
    PageResults r;
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) {
      ADD_FAILURE() << "no display";
      return r;
    }
    reset_diagnostic_rings_for_tests();
    Runtime runtime(4, 4);
    AppState state(nullptr);
    LlmState llm;
    shell::GtkMainThread main_thread;
    shell::Shell shell(main_thread, "linux");
    CommandRegistry registry;
    register_log_commands(registry);
    Services services{state, llm, runtime, main_thread, shell, shell, &registry};

    // Test doubles of a few catalogue commands, with their real modes and body kinds.
    std::promise<void> release;
    auto released = release.get_future().share();
    auto stored = std::make_shared<std::vector<std::uint8_t>>();
    registry.register_handler("library_total_count", with().run([](Services&) { return 42; }));
    registry.register_handler("blob_list", with().run([released](Services&) {
      const bool ok = released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      return std::vector<std::string>{ok ? "released" : "timed out"};
    }));
    registry.register_handler(
        "computer_name",
        with().run([release = std::make_shared<std::promise<void>>(std::move(release))](Services&) {
          release->set_value();
          return "test-host";
        }));
    registry.register_handler(
        "blob_put", with(WholeRequest{}).run([stored, &r](Services&, RawRequest request) {
          bool pattern = request.body.size() == 16u * 1024 * 1024;
          for (std::size_t i = 0; pattern && i < request.body.size(); ++i) {
            pattern = request.body[i] == static_cast<std::uint8_t>((i * 31 + 7) & 255);
          }
          r.received_bytes = request.body.size();
          r.received_pattern = pattern && request.header_is("tarno-blob-overwrite", "1");
          *stored = std::move(request.body);
          return Done{};
        }));
    registry.register_handler("blob_get",
                              with(Arg<std::string>{"id"}).run([stored](Services&, std::string) {
                                return RawReply{*stored};
                              }));
    registry.register_handler("window_presented",
                              with(CallingWindow{}).run([](Services& s, std::string label) {
                                (void)emit_to(s.events, label, event::kPresented, true);
                                return true;
                              }));
    registry.register_handler("broadcast_p2p_frame",
                              with(WholeRequest{}).run([](Services& s, RawRequest request) {
                                return deliver_frame_to_pages(*s.state.lan, s.events, request.body);
                              }));
    registry.register_handler("subscribe_p2p_frames",
                              with(CallingWindow{}, ChannelArg{})
                                  .run([](Services& s, std::string label, PageChannel channel) {
                                    subscribe_frame_channel(*s.state.lan, label, channel);
                                    return Done{};
                                  }));

    shell.set_dispatcher(
        [&services](CommandCall& call) { return dispatch_command(services, call); });
    shell.serve_extra_asset("/bridge-test.html", "text/html", kPage);
    for (const char* label : {"main", "strip"}) {
      shell::WindowConfig config;
      config.label = label;
      config.page = "bridge-test.html";
      config.title = label;
      config.width = 320;
      config.height = 240;
      config.visible = true;
      shell.create_window(config);
    }
    // Sent before either page has loaded: held until each page says it is ready.
    (void)emit_all(shell, event::kWindowShown, Done{});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    const auto reported = [&](const std::string& label, nlohmann::json& into) {
      for (const auto& line : support_log_lines()) {
        if (line.rfind(label + ":", 0) == 0) {
          into = nlohmann::json::parse(line.substr(label.size() + 1), nullptr, false);
          return true;
        }
      }
      return false;
    };
    while (std::chrono::steady_clock::now() < deadline &&
           !(reported("main", r.main) && reported("strip", r.strip))) {
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    runtime.shutdown();
    return r;
  }();
  return out;
}

std::vector<std::string> names(const nlohmann::json& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    out.push_back(e.is_string() ? e.get<std::string>() : e["name"].get<std::string>());
  return out;
}

class BridgeShell : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& r = results();
    ASSERT_TRUE(r.main.is_object()) << "the main page did not report";
    ASSERT_TRUE(r.strip.is_object()) << "the strip page did not report";
    ASSERT_FALSE(r.main.contains("crashed")) << r.main.dump();
    ASSERT_FALSE(r.strip.contains("crashed")) << r.strip.dump();
  }
  const nlohmann::json& main_page() { return results().main; }
  const nlohmann::json& strip_page() { return results().strip; }
};

TEST_F(BridgeShell, SyncAndPoolCommandsAnswerTheirValues) {
  EXPECT_EQ(main_page()["pool"], nlohmann::json({{"value", 42}}));
  // JSON calls also work by fetch, as raw bodies and calls with headers go.
  EXPECT_EQ(main_page()["byFetch"],
            nlohmann::json({{"pool", {{"value", 42}}},
                            {"unknown", {{"error", "Command quit_appx not found"}}}}));
  EXPECT_EQ(main_page()["bytesByMessage"],
            nlohmann::json({{"error", "blob_get answers bytes and is called by fetch."}}));
  // A message without the key told to the top frame is refused, as fetch from another origin is.
  const nlohmann::json refused = {{"error", "Commands are only served to Tarno's own pages."}};
  EXPECT_EQ(main_page()["withoutKey"], refused);
  EXPECT_EQ(main_page()["wrongKey"], refused);
  EXPECT_EQ(main_page()["sync"], nlohmann::json({{"value", "test-host"}}));
  EXPECT_EQ(main_page()["presentedAnswer"], nlohmann::json({{"value", true}}));
}

TEST_F(BridgeShell, RefusalsReachThePageAsRejections) {
  EXPECT_EQ(main_page()["unknown"], nlohmann::json({{"error", "Command quit_appx not found"}}));
  EXPECT_EQ(main_page()["jsonToRaw"], nlohmann::json({{"error", "blob_put takes a binary body"}}));
  EXPECT_EQ(main_page()["noHeader"],
            nlohmann::json({{"error", "blob_put needs a tarno-blob-id header"}}));
  EXPECT_EQ(main_page()["fingerprintJson"], nlohmann::json({{"value", nullptr}}));
}

TEST_F(BridgeShell, ASlowPoolJobDoesNotDelayALaterSyncCommand) {
  EXPECT_EQ(main_page()["slow"], nlohmann::json({{"value", {"released"}}}));
  EXPECT_EQ(main_page()["order"], nlohmann::json({"sync", "slow"}));
}

TEST_F(BridgeShell, SixteenMebibytesGoUpRawAndComeBackAsBytes) {
  EXPECT_EQ(results().received_bytes, 16u * 1024 * 1024);
  EXPECT_TRUE(results().received_pattern);
  EXPECT_EQ(main_page()["put"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(
      main_page()["rawBack"],
      nlohmann::json({{"isArrayBuffer", true}, {"length", 16 * 1024 * 1024}, {"same", true}}));
}

TEST_F(BridgeShell, EventsHeldUntilReadyAndSentToOneLabelOnly) {
  EXPECT_EQ(main_page()["seenBeforeReady"], nlohmann::json::array());
  EXPECT_EQ(names(main_page()["queued"]), std::vector<std::string>{"navigate://window-shown"});
  // Its answer counts them: they may reach the page after it does.
  EXPECT_EQ(main_page()["heldCount"], 1);
  EXPECT_EQ(main_page()["presentedEvent"], true);
  EXPECT_EQ(names(strip_page()["events"]),
            (std::vector<std::string>{"navigate://window-shown", "tarno://settings"}));
}

TEST_F(BridgeShell, PageSentEventsReachEveryWindowWithTheirOrigin) {
  EXPECT_EQ(main_page()["emitted"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(names(main_page()["events"]),
            (std::vector<std::string>{"navigate://window-shown", "tarno://presented",
                                      "tarno://settings"}));
  const auto& strip_events = strip_page()["events"];
  ASSERT_EQ(strip_events.size(), 2u);
  EXPECT_EQ(strip_events[1]["payload"], nlohmann::json({{"origin", "main"}}));
}

TEST_F(BridgeShell, PeerFramesReachTheSubscribedChannelOnly) {
  EXPECT_EQ(main_page()["subscribed"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(main_page()["broadcast"], nlohmann::json({{"value", 1}}));
  EXPECT_EQ(main_page()["channel"],
            nlohmann::json::parse(R"([{"id":7,"message":{"bytes":"AAH+/w=="}}])"));
  EXPECT_EQ(strip_page()["channel"], nlohmann::json::array());
}

}  // namespace
}  // namespace tarno
