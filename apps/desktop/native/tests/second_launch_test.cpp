// A second launch hands its arguments to the running instance, which acts on them.
#include "app/second_launch.h"
#include "app/builtin_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/second_instance.h"
#include "hotkeys/hotkeys_state.h"
#include "os_integration/os_integration_state.h"
#include "platform/fake/fake_platform.h"
#include "strip/strip_state.h"
#include "windows/windows.h"

namespace tarno {
namespace {

// Each test gets its own fakes, state and single-worker runtime. The presented table lies outside
// the harness, so the constructor resets it; a window shown by an earlier test could otherwise
// change which events the next one sees.
struct Harness {
  Harness() { reset_presented_table_for_tests(); }
  fake::FakeWindows windows;
  fake::FakeEvents events;
  fake::FakeMainThread main_thread;
  Runtime runtime{1, 1};
  AppState state{nullptr};
  LlmState llm;
  // Built from the members above, so it has to stay below them: members are constructed in the
  // order they are declared.
  Services services{state, llm, runtime, main_thread, events, windows, &builtin_commands()};
};

TEST(SecondLaunchTest, DecisionOrder) {
  using A = SecondLaunchAction;
  struct Case {
    std::vector<std::string> args;
    A expected;
  };
  const Case cases[] = {
      {{"tarno"}, A::ShowMain},
      {{"tarno", "--started-by-agent", "--strip"}, A::Nothing},
      {{"tarno", "--strip"}, A::ToggleStrip},
      {{"tarno", "--explorer-action", "path", "/tmp/x"}, A::ExplorerAction},
      {{"tarno", "tarno://search?q=x"}, A::Activation},
      {{"tarno", "--unknown-flag"}, A::ShowMain},
      {{"tarno", "TARNO://x"}, A::ShowMain},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_second_launch(c.args), c.expected) << testing::PrintToString(c.args);
  }
}

TEST(SecondLaunchTest, NoArgumentsShowsTheMainWindow) {
  Harness h;
  on_second_instance(h.services, {"tarno"});
  EXPECT_TRUE(h.windows.is_visible("main"));
  const auto events = h.events.take();
  // Exactly two, in this order: the window is first reported as presented, then told that it was
  // shown.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, "tarno://presented");
  EXPECT_EQ(events[0].target, "main");
  EXPECT_EQ(events[1].event, "navigate://window-shown");
}

TEST(SecondLaunchTest, AgentStartDoesNothing) {
  Harness h;
  // --strip on its own toggles the strip; it is added here to show that the agent flag silences
  // the rest of the line.
  on_second_instance(h.services, {"tarno", "--started-by-agent", "--strip"});
  EXPECT_FALSE(h.windows.is_visible("main"));
  EXPECT_TRUE(h.events.take().empty());
}

TEST(SecondLaunchTest, LinksAreQueuedAnnouncedAndTheMainWindowShown) {
  Harness h;
  // The plain word between the two links must be left out, while the links keep the order they had
  // on the command line.
  on_second_instance(h.services, {"tarno", "tarno://clip/1", "other", "tarno://search?q=a"});
  EXPECT_TRUE(h.windows.is_visible("main"));
  EXPECT_EQ(h.state.os_integration->pending_activations.get(),
            (std::vector<std::string>{"tarno://clip/1", "tarno://search?q=a"}));
  const auto events = h.events.take();
  // The deep-link facility hears the links first, then the queue is announced.
  ASSERT_GE(events.size(), 2u);
  // Only the first two events are fixed, since showing the main window adds events of its own.
  EXPECT_EQ(events[0].target, "*");
  EXPECT_EQ(events[0].event, "deep-link://new-url");
  EXPECT_EQ(events[0].payload, R"(["tarno://clip/1","tarno://search?q=a"])");
  EXPECT_EQ(events[1].target, "*");
  EXPECT_EQ(events[1].event, "activation://pending");
  // The announcement carries no links; they wait in pending_activations, checked above.
  EXPECT_EQ(events[1].payload, "null");
}

TEST(SecondLaunchTest, FakeSingleInstanceHandsArgumentsToTheFirst) {
  Harness h;
  fake::FakeSingleInstance first("handover-test");
  ASSERT_EQ(first.claim({{"tarno"}, "/"}).role, InstanceRole::Primary);
  std::vector<std::string> received;
  // The handler has to be in place before the second claim, which hands its arguments straight to
  // it.
  first.serve([&](SecondLaunch launch) {
    received = launch.args;
    on_second_instance(h.services, launch.args);
  });
  fake::FakeSingleInstance second("handover-test");
  // Same name as the first, so this claim does not become primary. The handler has already run
  // when claim returns, which is why the checks below need no waiting.
  EXPECT_EQ(second.claim({{"tarno", "tarno://x"}, "/"}).role, InstanceRole::HandedOver);
  EXPECT_EQ(received, (std::vector<std::string>{"tarno", "tarno://x"}));
  EXPECT_TRUE(h.windows.is_visible("main"));
}

TEST(SecondLaunchTest, ARelativeFilePathIsNamedFromTheFolderItsLaunchRanIn) {
  using V = std::vector<std::string>;
  const V args{"tarno", "--explorer-action", "save", "a.txt"};
  // The first start acts on its own launch, started in this process's folder.
  const SecondLaunch first = this_launch(args);
  EXPECT_EQ(first.cwd, std::filesystem::current_path().string());
  EXPECT_EQ(launch_arguments(first), (V{"tarno", "--explorer-action", "save",
                                        (std::filesystem::current_path() / "a.txt").string()}));
  // A later launch names it from its own folder, not the running instance's.
  EXPECT_EQ(launch_arguments({args, "/home/u/Documents"}),
            (V{"tarno", "--explorer-action", "save", "/home/u/Documents/a.txt"}));
  // Only the file argument of an explorer action is resolved; a link that happens to end in a.txt
  // stays as it was.
  EXPECT_EQ(launch_arguments({{"tarno", "tarno://search?q=a.txt"}, "/home/u"}),
            (V{"tarno", "tarno://search?q=a.txt"}));
}

TEST(SecondLaunchTest, DefaultsBeforeAnyRegistration) {
  Harness h;
  // No hotkey is registered yet, but the accelerator texts already hold their defaults.
  EXPECT_FALSE(h.state.hotkeys->summon_hotkey.get().has_value());
  EXPECT_FALSE(h.state.hotkeys->paste_plain_hotkey.get().has_value());
  EXPECT_EQ(h.state.hotkeys->summon_accelerator.get(), "Ctrl+Alt+V");
  EXPECT_EQ(h.state.hotkeys->paste_plain_accelerator.get(), "Ctrl+Alt+Shift+V");
  EXPECT_EQ(h.state.hotkeys->create_clip_accelerator.get(), "Ctrl+Alt+N");
  EXPECT_EQ(h.state.hotkeys->start_stack_accelerator.get(), "Ctrl+Alt+S");
  EXPECT_EQ(h.state.update_status.get(), "idle");
  EXPECT_TRUE(h.state.strip->opens_focused.load());
}

}  // namespace
}  // namespace tarno
