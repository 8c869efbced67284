// The setup step's phases, their log lines and the shortcut retry thread.
#include "app/setup.h"
#include "app/builtin_commands.h"
#include "backup/staging.h"

#include <fstream>
#include <future>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "hotkeys/hotkeys_state.h"
#include "platform/fake/fake_platform.h"

namespace tarno {
namespace {

namespace fs = std::filesystem;

struct Harness {
  fake::FakeWindows windows;
  fake::FakeEvents events;
  fake::FakeMainThread main_thread;
  Runtime runtime{1, 1};
  AppState state{nullptr};
  LlmState llm;
  Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};

  std::mutex lock;
  std::map<std::string, int> attempts;
  std::vector<std::string> calls;
  std::set<std::string> held_elsewhere;
  std::promise<void> accelerators_refreshed;

  SetupHooks hooks() {
    SetupHooks h;
    auto note = [this](const char* name) {
      return [this, name] {
        std::lock_guard guard(lock);
        calls.push_back(name);
      };
    };
    h.main_window_frame = [] { return true; };
    h.resolve_database_path = []() -> std::optional<std::string> { return std::nullopt; };
    h.try_register_shortcut = [this](const std::string& acc) -> std::optional<Shortcut> {
      std::lock_guard guard(lock);
      ++attempts[acc];
      if (held_elsewhere.count(acc)) return std::nullopt;
      return Shortcut{1, static_cast<std::uint32_t>(acc.back()), 0};
    };
    h.refresh_tray_accelerators = [this] { accelerators_refreshed.set_value(); };
    h.build_tray = [] { return true; };
    h.start_clipboard_monitor = note("monitor");
    h.start_cli_endpoint = [this]() -> std::optional<std::string> {
      std::lock_guard guard(lock);
      calls.push_back("endpoint");
      return std::nullopt;
    };
    h.sleep = [](std::chrono::milliseconds) {};
    return h;
  }
};

std::vector<std::string> setup_lines() {
  std::vector<std::string> out;
  for (const auto& line : diagnostic_log_lines()) {
    if (line.rfind("[tarno:setup ", 0) == 0) out.push_back(line.substr(line.find("] ") + 2));
  }
  return out;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_diagnostic_rings_for_tests(); }
};

TEST_F(SetupTest, AllShortcutsBoundMeansNoRetryAndNoLogLines) {
  Harness h;
  ASSERT_TRUE(setup_app(h.services, h.hooks(), {"tarno"}).ok);
  EXPECT_TRUE(h.state.hotkeys->summon_hotkey.get().has_value());
  EXPECT_TRUE(h.state.hotkeys->start_stack_hotkey.get().has_value());
  EXPECT_EQ(h.accelerators_refreshed.get_future().wait_for(std::chrono::milliseconds(200)),
            std::future_status::timeout);
  std::lock_guard guard(h.lock);
  EXPECT_EQ(h.attempts.size(), 4u);
  for (const auto& [acc, n] : h.attempts) EXPECT_EQ(n, 1) << acc;
  EXPECT_TRUE(setup_lines().empty());
}

TEST_F(SetupTest, AHeldShortcutIsRetriedFifteenTimesThenTheTrayIsRefreshed) {
  Harness h;
  h.held_elsewhere.insert("Ctrl+Alt+V");
  auto refreshed = h.accelerators_refreshed.get_future();
  ASSERT_TRUE(setup_app(h.services, h.hooks(), {"tarno"}).ok);
  ASSERT_EQ(refreshed.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(h.state.hotkeys->summon_hotkey.get().has_value());
  EXPECT_TRUE(h.state.hotkeys->paste_plain_hotkey.get().has_value());
  EXPECT_TRUE(h.state.hotkeys->create_clip_hotkey.get().has_value());
  EXPECT_TRUE(h.state.hotkeys->start_stack_hotkey.get().has_value());
  std::lock_guard guard(h.lock);
  EXPECT_EQ(h.attempts["Ctrl+Alt+V"], 16);  // once at start, then 15 passes
  EXPECT_EQ(h.attempts["Ctrl+Alt+Shift+V"], 1);
}

TEST_F(SetupTest, RetryStopsEarlyOnceEveryRoleIsBound) {
  Harness h;
  int passes = 0;
  SetupHooks hooks = h.hooks();
  hooks.sleep = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d.count(), 200);
    if (++passes == 3) {
      std::lock_guard guard(h.lock);
      h.held_elsewhere.clear();
    }
  };
  h.held_elsewhere.insert("Ctrl+Alt+N");
  retry_hotkey_registration(h.state, hooks);
  EXPECT_EQ(passes, 3);
  EXPECT_TRUE(h.state.hotkeys->create_clip_hotkey.get().has_value());
}

TEST_F(SetupTest, FailingPhasesLogTheirLineAndTheRestStillRuns) {
  Harness h;
  SetupHooks hooks = h.hooks();
  hooks.resolve_database_path = []() -> std::optional<std::string> {
    return "Unable to create database directory: Permission denied";
  };
  hooks.build_tray = [] { return false; };
  hooks.start_cli_endpoint = []() -> std::optional<std::string> { return "address in use"; };
  ASSERT_TRUE(setup_app(h.services, hooks, {"tarno"}).ok);
  EXPECT_EQ(setup_lines(),
            (std::vector<std::string>{"phase=database-path failed", "phase=tray failed",
                                      "phase=cli-endpoint failed"}));
  std::lock_guard guard(h.lock);
  EXPECT_EQ(h.calls, (std::vector<std::string>{"monitor"}));
  EXPECT_TRUE(h.state.hotkeys->summon_hotkey.get().has_value());
}

TEST_F(SetupTest, UnbuiltAreasCountAsFailedPhases) {
  Harness h;
  SetupHooks hooks;  // nothing provided
  hooks.sleep = [](std::chrono::milliseconds) {};
  ASSERT_TRUE(setup_app(h.services, hooks, {"tarno"}).ok);
  EXPECT_EQ(setup_lines(),
            (std::vector<std::string>{"phase=database-path failed", "phase=tray failed",
                                      "phase=cli-endpoint failed"}));
}

TEST_F(SetupTest, AFrameFailureFailsStartUp) {
  Harness h;
  SetupHooks hooks = h.hooks();
  hooks.main_window_frame = [] { return false; };
  EXPECT_FALSE(setup_app(h.services, hooks, {"tarno"}).ok);
}

TEST_F(SetupTest, StartArgumentsGoToBothHandlers) {
  Harness h;
  SetupHooks hooks = h.hooks();
  std::vector<std::string> explorer, activation;
  hooks.handle_explorer_action_args = [&](const std::vector<std::string>& a) {
    explorer = a;
    return false;
  };
  hooks.queue_pending_activation = [&](const std::vector<std::string>& a) {
    activation = a;
    return true;
  };
  ASSERT_TRUE(setup_app(h.services, hooks, {"tarno", "tarno://clip/7"}).ok);
  EXPECT_EQ(explorer, (std::vector<std::string>{"tarno", "tarno://clip/7"}));
  EXPECT_EQ(activation, explorer);
}

TEST(SweepTest, RemovesOnlyWhatAnEarlierRunLeft) {
  const fs::path root = fs::temp_directory_path() / ("tarno-sweep-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "backups");
  fs::create_directories(root / "drag-exports" / "a1" / "nested");
  const std::string staged = std::string(32, 'a') + ".tarno";  // 38 characters
  for (const auto& name : {staged, std::string("keep.tarno"), std::string(32, 'b') + ".tarnox"}) {
    std::ofstream(root / "backups" / name) << "x";
  }
  std::ofstream(root / "drag-exports" / "stray.txt") << "x";
  sweep_stale_backup_files_in(root / "backups");
  sweep_drag_exports_in(root / "drag-exports");
  EXPECT_FALSE(fs::exists(root / "backups" / staged));
  EXPECT_TRUE(fs::exists(root / "backups" / "keep.tarno"));
  EXPECT_TRUE(fs::exists(root / "backups" / (std::string(32, 'b') + ".tarnox")));
  EXPECT_FALSE(fs::exists(root / "drag-exports" / "a1"));
  EXPECT_TRUE(fs::exists(root / "drag-exports" / "stray.txt"));
  sweep_stale_backup_files_in(root / "missing");  // no folder: nothing happens
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarno
