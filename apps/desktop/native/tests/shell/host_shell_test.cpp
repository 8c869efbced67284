// The configured windows through the real shell and web views: their sizes and hidden start, the
// page scheme's answers with the content-security policy, the access list of the framework's
// window operations, the opener's link check, and commands from a sandboxed frame. Runs under the
// display in DISPLAY, or starts its own Xvfb when there is none.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../support/shell_loop.h"
#include "app/context.h"
#include "app/log_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "runtime/runtime.h"
#include "shell/asset_table.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/app_state.h"

namespace tarno {
namespace {

// One page for every window; what it tries depends on its window's label.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>host test</title></head><body><script>
const label = window.__TARNO_SHELL__.label;
async function call(command, body) {
  const response = await fetch('tarno-app://localhost/__ipc/' + command, {
    method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body || {}),
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(text);
  return text === '' ? null : JSON.parse(text);
}
const outcome = (p) => p.then((value) => ({value}), (error) => ({error: error.message}));
const report = (result) => call('record_support_line', {line: label + ':' + JSON.stringify(result)});
async function fetched(path) {
  const response = await fetch(path);
  const bytes = new Uint8Array(await response.arrayBuffer());
  return {
    status: response.status,
    type: response.headers.get('Content-Type'),
    policy: response.headers.get('Content-Security-Policy'),
    length: bytes.length,
    head: String.fromCharCode(...bytes.slice(0, 15)),
  };
}
// A frame of our page whose sandbox takes its origin away ("null"): its command must not run.
function fromSandboxedFrame() {
  return new Promise((resolve) => {
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.src = 'tarno-app://localhost/host-frame.html';
    window.addEventListener('message', (e) => resolve(e.data), {once: true});
    setTimeout(() => resolve('no answer'), 10000);
    document.body.append(frame);
  });
}
async function mainPage() {
  const r = {};
  r.root = await fetched('/');
  r.unknown = await fetched('/no/such/page');
  r.font = await fetched('FONT_PATH');
  r.frame = await fromSandboxedFrame();
  r.openFile = await outcome(call('__opener_open_url', {url: 'file:///etc/passwd'}));
  r.openWeb = await outcome(call('__opener_open_url', {url: 'https://tarno.app/help'}));
  r.hasFeed = await outcome(call('__updater_has_feed'));
  r.check = await outcome(call('__updater_check'));
  r.geometry = await outcome(call('__window_is_maximized'));
  r.resize = await outcome(call('__window_set_size', {width: 900, height: 600}));
  r.dragTwoFiles = await outcome(call('__drag_start', {item: ['/a', '/b'], icon: '/i.png'}));
  r.dragMove = await outcome(call('__drag_start', {item: ['/a'], icon: '/i.png', mode: 'move'}));
  await report(r);
  r.close = await outcome(call('__window_close'));
}
async function otherPage() {
  const r = {};
  r.close = await outcome(call('__window_close'));
  r.minimize = await outcome(call('__window_minimize'));
  r.hide = await outcome(call('__window_hide'));
  r.open = await outcome(call('__opener_open_url', {url: 'https://tarno.app/'}));
  r.check = await outcome(call('__updater_check'));
  r.resize = await outcome(call('__window_set_size', {width: 1200, height: 300}));
  r.badResize = await outcome(call('__window_set_size', {width: -5, height: 'x'}));
  r.drag = await outcome(call('__drag_start', {item: ['/etc/hostname'], icon: '/i.png', mode: 'copy'}));
  await report(r);
}
(label === 'main' ? mainPage() : otherPage()).catch((e) => report({crashed: String(e)}));
</script></body></html>
)html";

// The page loaded in the sandboxed frame. It sends the log command with a text/plain body, a type
// that fetch lets across origins without a preflight, and tells its parent either "status N" or
// "refused: ..." depending on how the fetch settles. Had the command run, the support log would
// hold the line "frame:ran".
constexpr const char* kFrame = R"html(<!doctype html><script>
fetch('tarno-app://localhost/__ipc/record_support_line', {
  method: 'POST', headers: {'Content-Type': 'text/plain'}, body: '{"line":"frame:ran"}',
}).then((r) => parent.postMessage('status ' + r.status, '*'),
        (e) => parent.postMessage('refused: ' + e.message, '*'));
</script>)html";

// What one run of the three windows left behind. results() fills it once and the tests only read
// it. The three JSON values stay null until the page of that label has reported.
struct HostResults {
  nlohmann::json main, strip, toast;
  // Taken after the windows are created but before any is shown or the main loop turns, so no
  // page's resize can have altered them.
  std::vector<std::pair<std::string, std::pair<int, int>>> sizes_at_start;
  std::vector<std::string> visible_at_start;
  // This flag and the next start at the value their test rejects, so a run that ends early cannot
  // pass for a good one.
  bool main_visible_after_close = true;
  bool toast_visible_at_end = false;
  std::pair<int, int> strip_size_at_end;
  std::vector<std::string> opened;
  std::vector<std::string> lines;
};

// Takes the path from the built-in asset table, so the test does not depend on a particular font's
// file name. With no font in the table, the fallback path is fetched like any unknown one and the
// font test fails on the type.
std::string first_font() {
  for (const auto& entry : shell::asset_entries()) {
    if (std::string_view(entry.path).ends_with(".woff2")) return entry.path;
  }
  return "/missing.woff2";
}

// Runs the whole scenario on the first call and hands the same results to every test after that.
// The shell, its windows and the runtime are locals of the lambda and are gone when it returns, so
// whatever a test needs has to be copied into HostResults here.
const HostResults& results() {
  static const HostResults out = [] {
    HostResults r;
    int argc = 0;
    if (!gtk_init_check(&argc, nullptr)) {
      // ADD_FAILURE rather than ASSERT_TRUE, because the gtest assertions that return early only
      // work in functions returning void. The pages stay null, so SetUp then stops each test too.
      ADD_FAILURE() << "no display";
      return r;
    }
    // Reports are found by their prefix in the support log, so lines left by an earlier test in
    // the same process could be taken for this run's.
    reset_diagnostic_rings_for_tests();
    Runtime runtime(2, 2);
    AppState state(nullptr);
    LlmState llm;
    shell::GtkMainThread main_thread;
    shell::Shell shell(main_thread, "linux");
    bridge::CommandRegistry registry;
    // The pages have no other way to report than record_support_line, so the commands are
    // registered before any window exists.
    register_log_commands(registry);
    Services services{state, llm, runtime, main_thread, shell, shell, &registry};
    shell.set_dispatcher(
        [&services](CommandCall& call) { return dispatch_command(services, call); });
    // Closing only hides, as the application's window handler does.
    shell.set_window_event_handler([](const std::string&, WindowEvent) { return true; });

    // The policy, the access list and the windows all come from the generated context, so the
    // refusals the tests expect follow from its grants and change with them.
    const AppContext context = create_generated_context();
    shell.set_content_policy(context.content_policy);
    shell.set_access_list(context.access);
    // Records the link instead of opening it, and answers true so that the page's call succeeds.
    // The reference to r holds because r is declared before the shell and so outlives it.
    shell.set_url_opener([&r](const std::string& url) {
      r.opened.push_back(url);
      return true;
    });
    // The first function answers whether there is a feed, the second answers a check with a fixed
    // version that the updater test looks for.
    shell.set_updater(
        {[] { return true; },
         [](Responder responder) { responder.respond(JsonReply{R"({"version":"9.9.9"})"}); }});
    std::string page = kPage;
    // The 9 is the length of FONT_PATH. Only the first occurrence is replaced, and the page has
    // just one.
    page.replace(page.find("FONT_PATH"), 9, first_font());
    shell.serve_extra_asset("/host-test.html", "text/html", page);
    shell.serve_extra_asset("/host-frame.html", "text/html", kFrame);
    // Each config is copied because its page is overwritten; label, size and visibility stay as
    // configured.
    for (shell::WindowConfig config : context.windows) {
      config.page = "host-test.html";
      shell.create_window(config);
    }
    for (const auto& config : context.windows) {
      r.sizes_at_start.emplace_back(config.label, *shell.inner_size(config.label));
      if (shell.is_visible(config.label)) r.visible_at_start.push_back(config.label);
    }
    // All three are shown before the loop first runs: the main window's page, made at start, may
    // otherwise report and close itself while still hidden, and stay on screen once shown.
    for (const char* label : {"main", "strip", "toast"}) shell.show(label);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Looks for a line starting with the label and a colon and parses the rest: for "main:{...}"
    // the JSON starts at index 5. Text that does not parse gives a discarded value instead of an
    // exception, which SetUp then rejects as not being an object.
    const auto reported = [&](const std::string& label, nlohmann::json& into) {
      for (const auto& line : support_log_lines()) {
        if (line.rfind(label + ":", 0) == 0) {
          into = nlohmann::json::parse(line.substr(label.size() + 1), nullptr, false);
          return true;
        }
      }
      return false;
    };
    // Three reports are not enough to stop: the main page reports first and asks to close
    // afterwards, so the loop also waits for its window to be hidden. At the deadline it gives up
    // and the tests judge what was gathered.
    while (std::chrono::steady_clock::now() < deadline &&
           !(reported("main", r.main) && reported("strip", r.strip) && reported("toast", r.toast) &&
             !shell.is_visible("main"))) {
      // The iteration does not block, so the deadline is checked even when no event comes; the
      // short sleep keeps an idle loop from spinning.
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    r.main_visible_after_close = shell.is_visible("main");
    r.toast_visible_at_end = shell.is_visible("toast");
    r.strip_size_at_end = *shell.inner_size("strip");
    r.lines = support_log_lines();
    // Shut down while the shell and the main thread object still exist; leaving it to the
    // destructors would destroy those two first, as locals go in reverse order.
    runtime.shutdown();
    return r;
  }();
  return out;
}

class HostShell : public ::testing::Test {
 protected:
  // The first test to get here pays for the whole run. A failed assertion in SetUp makes gtest
  // skip the test body, so the bodies can index into the reports without checking them.
  void SetUp() override {
    for (const auto* page : {&results().main, &results().strip, &results().toast}) {
      ASSERT_TRUE(page->is_object()) << "a page did not report";
      ASSERT_FALSE(page->contains("crashed")) << page->dump();
    }
  }
};

TEST_F(HostShell, TheThreeWindowsExistWithTheirSizesAndNoneIsVisibleAtStart) {
  using Sizes = std::vector<std::pair<std::string, std::pair<int, int>>>;
  // The order matters as well as the sizes: the list follows the order of the windows in the
  // context.
  EXPECT_EQ(results().sizes_at_start,
            (Sizes{{"main", {1060, 680}}, {"strip", {1440, 376}}, {"toast", {720, 76}}}));
  EXPECT_TRUE(results().visible_at_start.empty());
}

TEST_F(HostShell, RootAndUnknownPathsAnswerTheIndexPageWithThePolicyInItsOrder) {
  const std::string policy = shell::policy_header(create_generated_context().content_policy);
  for (const char* which : {"root", "unknown"}) {
    const auto& answer = results().main[which];
    EXPECT_EQ(answer["status"], 200) << which;
    EXPECT_EQ(answer["type"], "text/html") << which;
    EXPECT_EQ(answer["head"], "<!doctype html>") << which;
    const std::string sent = answer["policy"].get<std::string>();
    // The production policy, with the hashes of the shell's own scripts in script-src.
    EXPECT_TRUE(sent.starts_with("default-src 'self'; script-src 'self' 'sha256-")) << sent;
    // The added hashes make script-src differ from the plain policy, so the text is compared only
    // from "; style-src" on. A policy without that directive would make substr throw.
    EXPECT_TRUE(sent.ends_with(policy.substr(policy.find("; style-src")))) << sent;
    EXPECT_NE(sent.find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_NE(sent.find("object-src 'none'"), std::string::npos);
  }
}

TEST_F(HostShell, FontsComeBackDecompressedWithTheirType) {
  const auto& font = results().main["font"];
  EXPECT_EQ(font["status"], 200);
  EXPECT_EQ(font["type"], "font/woff2");
  EXPECT_EQ(font["head"].get<std::string>().substr(0, 4), "wOF2");
  // A header that was not sent reads as null in the page, so this says the font came without a
  // policy.
  EXPECT_TRUE(font["policy"].is_null());
}

TEST_F(HostShell, OnlyTheMainWindowMayCloseItself) {
  const std::string refused = "may not call window_close.";
  EXPECT_NE(results().strip["close"]["error"].get<std::string>().find(refused), std::string::npos);
  EXPECT_NE(results().toast["close"]["error"].get<std::string>().find(refused), std::string::npos);
  EXPECT_TRUE(results().strip["minimize"].contains("error"));
  // The heads-up display's page could neither close, minimize nor hide it.
  EXPECT_TRUE(results().toast_visible_at_end);
  // The strip may hide itself; the heads-up display may not.
  EXPECT_EQ(results().strip["hide"], nlohmann::json({{"value", nullptr}}));
  EXPECT_TRUE(results().toast["hide"].contains("error"));
  // The main window's close goes the window manager's road, which hides it.
  EXPECT_FALSE(results().main_visible_after_close);
  EXPECT_EQ(results().main["geometry"], nlohmann::json({{"value", false}}));
}

TEST_F(HostShell, OnlyTheStripsPageMayResizeItsWindow) {
  EXPECT_EQ(results().strip["resize"], nlohmann::json({{"value", nullptr}}));
  // The strip started at 1440 by 376. Its page asks for the bad size after the good one, so this
  // also shows that the refused request changed nothing.
  EXPECT_EQ(results().strip_size_at_end, std::make_pair(1200, 300));
  EXPECT_EQ(results().strip["badResize"],
            nlohmann::json({{"error", "set_size needs a positive whole width and height"}}));
  EXPECT_TRUE(results().main["resize"].contains("error"));
  EXPECT_TRUE(results().toast["resize"].contains("error"));
}

TEST_F(HostShell, TheOpenerRefusesFileLinksAndWindowsWithoutTheGrant) {
  EXPECT_EQ(results().main["openFile"],
            nlohmann::json({{"error", "Only http, https, mailto and tel links can be opened."}}));
  EXPECT_EQ(results().main["openWeb"], nlohmann::json({{"value", nullptr}}));
  EXPECT_TRUE(results().strip["open"].contains("error"));
  // One entry for the whole run: neither the file link nor the other windows' attempts reached the
  // opener.
  EXPECT_EQ(results().opened, std::vector<std::string>{"https://tarno.app/help"});
}

TEST_F(HostShell, ADragOutNeedsTheGrantOneFileTheCopyModeAndAHeldButton) {
  // The main window gets past the access list here, so these two errors come from the request
  // itself: first two files, then one file with the mode "move".
  EXPECT_EQ(results().main["dragTwoFiles"],
            nlohmann::json({{"error", "drag_start needs one file in item and an icon"}}));
  EXPECT_EQ(results().main["dragMove"],
            nlohmann::json({{"error", "Files are only dragged out as copies"}}));
  // No button is down: nothing starts, and the page hears why at once.
  EXPECT_EQ(results().strip["drag"],
            nlohmann::json({{"error", "The mouse button was released before the drag began"}}));
  // The toast sends the same request as the strip but gets a different error, so the grant is
  // checked before the mouse button.
  EXPECT_EQ(results().toast["drag"],
            nlohmann::json({{"error", "The toast window may not call drag_start."}}));
}

TEST_F(HostShell, OnlyTheMainWindowAsksTheUpdater) {
  EXPECT_EQ(results().main["hasFeed"], nlohmann::json({{"value", true}}));
  EXPECT_EQ(results().main["check"], nlohmann::json({{"value", {{"version", "9.9.9"}}}}));
  EXPECT_EQ(results().strip["check"],
            nlohmann::json({{"error", "The strip window may not call updater_check."}}));
}

TEST_F(HostShell, ACommandFromASandboxedFrameIsRefused) {
  const std::string frame = results().main["frame"].get<std::string>();
  // The frame may see a failed fetch or an error status, and both count as refused. Silence does
  // not, since it would only show that the frame never ran.
  EXPECT_NE(frame, "status 200") << frame;
  EXPECT_NE(frame, "no answer");
  std::printf("the sandboxed frame's call: %s\n", frame.c_str());
  // The page's view of the answer is not proof enough, so the log is searched for the line the
  // command would have written.
  for (const auto& line : results().lines) EXPECT_NE(line, "frame:ran");
}

}  // namespace
}  // namespace tarno
