// A page's own clipboard read through the real web view: another X client (xclip) owns CLIPBOARD
// with a PNG, the page asks the web view's clipboard for it (as the composer's "Paste image"
// does), and the shell lets our own page read it. Runs under the display in DISPLAY, or starts its
// own Xvfb when there is none.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "../support/shell_loop.h"
#include "app/log_commands.h"
#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"

extern char** environ;

namespace tarno {
namespace {

// A 3 × 2 red PNG.
constexpr std::array<unsigned char, 73> kPng = {
    137, 80,  78,  71,  13,  10, 26,  10,  0,   0,  0,  13, 73,  72, 68, 82, 0,   0,  0,
    3,   0,   0,   0,   2,   8,  2,   0,   0,   0,  18, 22, 241, 77, 0,  0,  0,   16, 73,
    68,  65,  84,  120, 156, 99, 248, 207, 192, 0,  65, 12, 112, 22, 0,  65, 210, 5,  251,
    135, 240, 185, 72,  0,   0,  0,   0,   73,  69, 78, 68, 174, 66, 96, 130};

// The read starts from an event: the shell delivers events by evaluating script, which counts as
// the user's gesture that an asynchronous clipboard read needs.
constexpr const char* kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>clipboard test</title></head><body><script>
async function call(command, body) {
  const answer = await window.webkit.messageHandlers.tarno.postMessage(
      window.__TARNO_SHELL__.messageKey + '\n' + command + '\n' + JSON.stringify(body || {}));
  if (answer[0] === '!') throw new Error(answer.slice(1));
  return answer.length === 1 ? null : JSON.parse(answer.slice(1));
}
const report = (result) => call('record_support_line', {line: 'clipboard:' + JSON.stringify(result)});
async function readPicture() {
  const items = await navigator.clipboard.read();
  for (const item of items) {
    const type = item.types.find((t) => t.startsWith('image/'));
    if (!type) continue;
    const blob = await item.getType(type);
    const bitmap = await createImageBitmap(blob);
    return {type, width: bitmap.width, height: bitmap.height};
  }
  return {none: items.map((item) => item.types)};
}
window.__TARNO_BRIDGE__ = {
  deliver(name) {
    if (name !== 'test://read-clipboard') return;
    readPicture().then(report, (error) => report({error: String(error)}));
  },
  channel() {},
};
call('__bridge_ready');
</script></body></html>
)html";

// xclip serving the PNG on CLIPBOARD, in the foreground so that its id is the server's.
class ClipboardOwner {
 public:
  ClipboardOwner() {
    file_ = std::filesystem::temp_directory_path() / ("tarno-clip-" + std::to_string(getpid()));
    std::ofstream(file_, std::ios::binary)
        .write(reinterpret_cast<const char*>(kPng.data()), kPng.size());
    std::string path = file_.string();
    std::array<char*, 9> argv = {const_cast<char*>("xclip"),
                                 const_cast<char*>("-quiet"),
                                 const_cast<char*>("-selection"),
                                 const_cast<char*>("clipboard"),
                                 const_cast<char*>("-t"),
                                 const_cast<char*>("image/png"),
                                 const_cast<char*>("-i"),
                                 path.data(),
                                 nullptr};
    if (posix_spawnp(&pid_, "xclip", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ClipboardOwner() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
  }
  bool started() const { return pid_ > 0; }

  // Whether CLIPBOARD offers the picture yet, asked as another client would.
  static bool offers_png() {
    FILE* out = popen("xclip -selection clipboard -t TARGETS -o 2>/dev/null", "r");
    if (!out) return false;
    std::string targets;
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), out)) targets += buffer.data();
    pclose(out);
    return targets.find("image/png") != std::string::npos;
  }

 private:
  std::filesystem::path file_;
  pid_t pid_ = -1;
};

TEST(ClipboardReadShell, OurPageReadsAPictureAnotherClientCopied) {
  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display";
  if (system("command -v xclip >/dev/null 2>&1") != 0) GTEST_SKIP() << "xclip is missing";
  reset_diagnostic_rings_for_tests();
  ClipboardOwner owner;
  ASSERT_TRUE(owner.started());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ClipboardOwner::offers_png() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ClipboardOwner::offers_png()) << "xclip did not take CLIPBOARD";

  Runtime runtime(2, 2);
  AppState state(nullptr);
  LlmState llm;
  shell::GtkMainThread main_thread;
  shell::Shell shell(main_thread, "linux");
  bridge::CommandRegistry registry;
  register_log_commands(registry);
  Services services{state, llm, runtime, main_thread, shell, shell, &registry};
  shell.set_dispatcher([&services](CommandCall& call) { return dispatch_command(services, call); });
  shell.serve_extra_asset("/clipboard-test.html", "text/html", kPage);
  shell::WindowConfig config;
  config.label = "main";
  config.page = "clipboard-test.html";
  config.title = "main";
  config.width = 320;
  config.height = 240;
  config.visible = true;
  shell.create_window(config);
  (void)bridge::emit_to(shell, "main", "test://read-clipboard", Done{});

  nlohmann::json result;
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (result.is_null() && std::chrono::steady_clock::now() < deadline) {
    for (const auto& line : support_log_lines()) {
      if (line.rfind("clipboard:", 0) == 0) result = nlohmann::json::parse(line.substr(10));
    }
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  runtime.shutdown();
  EXPECT_EQ(result, nlohmann::json({{"type", "image/png"}, {"width", 3}, {"height", 2}}))
      << result.dump();
}

}  // namespace
}  // namespace tarno
