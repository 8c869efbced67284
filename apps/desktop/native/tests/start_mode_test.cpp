// The start-mode table: which purpose a process serves for its arguments and environment.
#include "app/start_mode.h"

#include "app/context.h"
#include "app/test_build.h"
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace tarno {
namespace {

using Args = std::vector<std::string>;
using Env = std::optional<std::string>;

// Puts the start decisions through tables of cases: decide_entry_mode works from the arguments
// alone, decide_run_mode from the arguments and two optional environment values. The later tests
// cover text checks for environment values, UTF-8 and relay addresses, and end with the context
// that a given relay address produces. Only the environment test changes process state, and it
// unsets its variable again.
TEST(StartModeTest, EntryLooksOnlyAtTheFirstArgument) {
  struct Case {
    Args args;
    EntryMode expected;
  };
  // The argument that counts is the one after the program name. With --agent or x in that place, a
  // later mcp or --strip is not seen and the mode stays Run. Case matters too, so MCP is Run.
  const Case cases[] = {
      {{"tarno"}, EntryMode::Run},
      {{"tarno", "mcp"}, EntryMode::McpProxy},
      {{"tarno", "mcp", "--uninstall-cleanup", "--strip"}, EntryMode::McpProxy},
      {{"tarno", "--agent", "mcp"}, EntryMode::Run},
      {{"tarno", "--strip"}, EntryMode::StripToggle},
      {{"tarno", "x", "--strip"}, EntryMode::Run},
      {{"tarno", "MCP"}, EntryMode::Run},
      {{"tarno", "--bogus", "--whatever"}, EntryMode::Run},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_entry_mode(c.args), c.expected) << testing::PrintToString(c.args);
  }
}

TEST(StartModeTest, RunChoosesCleanupThenWorkerThenDesktop) {
  struct Case {
    Args args;
    Env worker;
    Env model;
    RunMode expected;
  };
  // The cleanup flag counts at any position, even the first, and wins over a complete worker
  // environment. The worker needs both values set, but its flag may be empty: "" with a model path
  // gives LlmWorker, while "1" without one gives Desktop.
  const Case cases[] = {
      {{"tarno"}, std::nullopt, std::nullopt, RunMode::Desktop},
      {{"tarno", "a", "--uninstall-cleanup"},
       std::nullopt,
       std::nullopt,
       RunMode::UninstallCleanup},
      {{"--uninstall-cleanup"}, std::nullopt, std::nullopt, RunMode::UninstallCleanup},
      {{"tarno", "--uninstall-cleanup"}, "1", "/m.gguf", RunMode::UninstallCleanup},
      {{"tarno"}, "", "/m.gguf", RunMode::LlmWorker},
      {{"tarno"}, "1", std::nullopt, RunMode::Desktop},
      {{"tarno"}, std::nullopt, "/m.gguf", RunMode::Desktop},
      {{"tarno", "--uninstall-cleanupX"}, std::nullopt, std::nullopt, RunMode::Desktop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_run_mode(c.args, c.worker, c.model).mode, c.expected)
        << testing::PrintToString(c.args);
  }
  EXPECT_EQ(decide_run_mode({"tarno"}, "", "/m.gguf").llm_model_path, "/m.gguf");
}

TEST(StartModeTest, EnvironmentValuesThatAreNotUtf8CountAsUnset) {
  setenv("TARNO_TEST_ENV", "", 1);
  EXPECT_EQ(env_text("TARNO_TEST_ENV"), std::optional<std::string>(""));
  // The last argument makes setenv overwrite; with 0 the empty value from above would stay.
  setenv("TARNO_TEST_ENV", "\xff\xfe", 1);
  EXPECT_EQ(env_text("TARNO_TEST_ENV"), std::nullopt);
  unsetenv("TARNO_TEST_ENV");
  EXPECT_EQ(env_text("TARNO_TEST_ENV"), std::nullopt);
}

TEST(StartModeTest, Utf8Validation) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xF0\x9F\x93\x8B"));  // U+1F4CB
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));         // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));         // truncated
}

TEST(StartModeTest, ARelayAddressNeedsASchemeAndAHost) {
  struct Case {
    std::string_view url;
    bool valid;
  };
  const Case cases[] = {
      {"wss://relay.example/sync", true},
      {"ws://127.0.0.1:7001", true},
      {"https://relay.example", true},
      {"http://10.0.0.2:80/sync", true},
      {"relay.example", false},
      {"ftp://relay.example", false},
      {"ws://", false},
      {"wss:///sync", false},
      {"ws://?x", false},
      {"WS://relay.example", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_relay_address(c.url), c.valid) << c.url;
}

TEST(StartModeTest, AGivenRelayAddressReplacesTheBuildsInThePagesPolicy) {
  const AppContext given = create_generated_context(std::string("ws://127.0.0.1:7001/sync"));
  EXPECT_EQ(given.relay_url, "ws://127.0.0.1:7001/sync");
  const std::string header = shell::policy_header(given.content_policy);
  // Without a connect-src directive find gives npos and substr throws, which fails the test. The
  // cut runs to the end of the header, so later directives are in it too.
  const auto connect = header.substr(header.find("connect-src"));
  EXPECT_NE(connect.find(" ws://127.0.0.1:7001"), std::string::npos) << connect;
  EXPECT_NE(connect.find(" http://127.0.0.1:7001"), std::string::npos) << connect;

  // An empty address is no relay: no origin of one is open to the pages.
  const AppContext none = create_generated_context(std::string());
  EXPECT_EQ(none.relay_url, "");
  const std::string plain = shell::policy_header(none.content_policy);
  EXPECT_EQ(plain.find("ws://"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("wss://"), std::string::npos) << plain;
}

}  // namespace
}  // namespace tarno
